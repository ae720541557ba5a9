# One static library per subsystem folder, built from every .cc/.c file below
# it except tests (*_test.cc), benchmarks (*_bench.cc) and the folders tests/,
# testdata/ and tools/. The *_test.cc files, with the folder's tests/*.cc
# fixtures, form one GoogleTest program per subsystem, registered with CTest
# and labelled with the subsystem's name. *_bench.cc files join the one
# benchmark program. EXCLUDE_DIRS names sub-folders that are subsystems of
# their own.
include(GoogleTest)

function(voidmarch_subsystem name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS;EXCLUDE;EXCLUDE_DIRS;TEST_PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB_RECURSE all CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(sources "")
  set(tests "")
  set(benches "")
  foreach(f ${all})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    set(excluded_dir FALSE)
    foreach(d ${ARG_EXCLUDE_DIRS})
      if(rel MATCHES "^${d}/")
        set(excluded_dir TRUE)
      endif()
    endforeach()
    if(excluded_dir)
      continue()
    endif()
    if(rel MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    elseif(rel MATCHES "_bench\\.cc$")
      list(APPEND benches ${f})
    elseif(rel MATCHES "^tests/")
      list(APPEND tests ${f})
    elseif(rel MATCHES "(^|/)(testdata|tools)/")
    elseif(rel IN_LIST ARG_EXCLUDE)
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  # Includes name their library's folder from the source root ("core/...");
  # generated headers come with the targets that generate them. Resource
  # scripts include the generated resources ("resources/STRINGS.BIN") from
  # the build root.
  set(include_dirs ${PROJECT_SOURCE_DIR} $<$<COMPILE_LANGUAGE:RC>:${PROJECT_BINARY_DIR}>)
  target_include_directories(${name} INTERFACE ${include_dirs})
  if(sources)
    target_include_directories(${name} PUBLIC ${include_dirs})
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} test_support ${ARG_TEST_DEPS})
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ${ARG_TEST_PROPERTIES})
  endif()
  if(benches)
    set_property(GLOBAL APPEND PROPERTY VOIDMARCH_BENCHES ${benches})
    set_property(GLOBAL APPEND PROPERTY VOIDMARCH_BENCH_LIBS ${name})
  endif()
endfunction()

# Generates C++ from .proto files with the host protoc into the build tree and
# adds the generated sources to `target`. The generated headers are included
# as "<proto folder relative to the source root>/<name>.pb.h".
function(voidmarch_protobuf target)
  foreach(proto ${ARGN})
    get_filename_component(abs ${proto} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    get_filename_component(stem ${abs} NAME_WE)
    file(RELATIVE_PATH reldir ${PROJECT_SOURCE_DIR} ${dir})
    set(out ${PROJECT_BINARY_DIR}/${reldir})
    add_custom_command(
      OUTPUT ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${PROTOC} --proto_path=${dir} --cpp_out=${out} ${abs}
      DEPENDS ${abs}
      COMMENT "protoc ${reldir}/${stem}.proto")
    target_sources(${target} PRIVATE ${out}/${stem}.pb.cc)
  endforeach()
  target_link_libraries(${target} PUBLIC deps::protobuf)
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR})
endfunction()
