# Imported targets over the cross-built dependency prefix (scripts/setup.sh).
if(NOT VOIDMARCH_DEPS_PREFIX)
  message(FATAL_ERROR "VOIDMARCH_DEPS_PREFIX is not set (run ./test.sh or scripts/setup.sh)")
endif()
set(DEPS ${VOIDMARCH_DEPS_PREFIX})

function(dep_library name file)
  add_library(deps::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(deps::${name} PROPERTIES IMPORTED_LOCATION ${file}
    INTERFACE_INCLUDE_DIRECTORIES "${DEPS}/include")
endfunction()

find_library(ZLIB_FILE NAMES libz.a PATHS /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
add_library(deps::zlib STATIC IMPORTED GLOBAL)
set_target_properties(deps::zlib PROPERTIES IMPORTED_LOCATION ${ZLIB_FILE})

dep_library(bzip2 ${DEPS}/lib/libbz2.a)
dep_library(lzma ${DEPS}/lib/liblzma.a)
target_compile_definitions(deps::lzma INTERFACE _7ZIP_ST)
file(GLOB PNG_FILE ${DEPS}/lib/libpng16*.a)
list(GET PNG_FILE 0 PNG_FILE)
dep_library(png ${PNG_FILE})
target_link_libraries(deps::png INTERFACE deps::zlib)
file(GLOB EXPAT_FILE ${DEPS}/lib/libexpat*.a)
list(GET EXPAT_FILE 0 EXPAT_FILE)
dep_library(expat ${EXPAT_FILE})
target_compile_definitions(deps::expat INTERFACE XML_STATIC)
dep_library(pcre2 ${DEPS}/lib/libpcre2-8.a)
target_compile_definitions(deps::pcre2 INTERFACE PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
dep_library(curl ${DEPS}/lib/libcurl.a)
target_compile_definitions(deps::curl INTERFACE CURL_STATICLIB)
target_link_libraries(deps::curl INTERFACE ws2_32 crypt32 bcrypt secur32 normaliz)
dep_library(protobuf ${DEPS}/lib/libprotobuf.a)
dep_library(benchmark ${DEPS}/lib/libbenchmark.a)
target_compile_definitions(deps::benchmark INTERFACE BENCHMARK_STATIC_DEFINE)
target_link_libraries(deps::benchmark INTERFACE shlwapi)
dep_library(gtest ${DEPS}/lib/libgtest.a)
dep_library(gmock ${DEPS}/lib/libgmock.a)
target_link_libraries(deps::gmock INTERFACE deps::gtest)
add_library(deps::boost INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::boost PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${DEPS}/boost-include
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;BOOST_USE_WINDOWS_H")

# RapidJSON (Debian's rapidjson-dev, header-only) is only the benchmark's
# yardstick. Only its own folder is exposed to the cross compiler.
if(NOT EXISTS /usr/include/rapidjson/document.h)
  message(FATAL_ERROR "rapidjson-dev is missing (run scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/rapidjson-include)
file(CREATE_LINK /usr/include/rapidjson ${CMAKE_BINARY_DIR}/rapidjson-include/rapidjson SYMBOLIC)
add_library(deps::rapidjson INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::rapidjson PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/rapidjson-include)

find_program(PROTOC protoc REQUIRED)

# Debian's interpreter, which has the Python packages that scripts/setup.sh
# installs (python3-fonttools, python3-protobuf); a python3 found first on
# PATH (a virtual environment) may lack them.
find_program(VOIDMARCH_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VOIDMARCH_SYSTEM_PYTHON)
  find_program(VOIDMARCH_SYSTEM_PYTHON python3 REQUIRED)
endif()
