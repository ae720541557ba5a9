// Each third-party library, called once, as cross-built for the target.
#include <bzlib.h>
#include <curl/curl.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
#include <pcre2.h>
#include <png.h>
#include <zlib.h>

#include <boost/algorithm/string.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/deps/probe.pb.h"

namespace {

// The tests pass sizeof, which takes in the closing NUL, so the unpacked bytes form a complete
// string that EXPECT_STREQ can compare.
const char kText[] = "Voidmarch: Ashen Tide. Voidmarch: Ashen Tide. Voidmarch: Ashen Tide.";

TEST(Dependencies, ZlibRoundTrip) {
  // packedLen goes in as the capacity, here the worst case for this input, and comes back as the
  // size really used, which uncompress then needs.
  uLongf packedLen = compressBound(sizeof kText);
  std::vector<Bytef> packed(packedLen);
  ASSERT_EQ(Z_OK, compress(packed.data(), &packedLen, reinterpret_cast<const Bytef*>(kText),
                           sizeof kText));
  std::vector<Bytef> out(sizeof kText);
  uLongf outLen = out.size();
  ASSERT_EQ(Z_OK, uncompress(out.data(), &outLen, packed.data(), packedLen));
  EXPECT_STREQ(kText, reinterpret_cast<char*>(out.data()));
  EXPECT_EQ(0xCBF43926u, crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9));
}

TEST(Dependencies, Bzip2RoundTrip) {
  std::vector<char> packed(1024);
  unsigned packedLen = packed.size();
  // The numbers are the block size, 9 for the largest, then verbosity and work factor, where 0
  // means quiet and the default. The cast is there because the interface takes a non-const source,
  // though it only reads it.
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(packed.data(), &packedLen, const_cast<char*>(kText),
                                            sizeof kText, 9, 0, 0));
  std::vector<char> out(sizeof kText);
  unsigned outLen = out.size();
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(out.data(), &outLen, packed.data(), packedLen, 0, 0));
  EXPECT_STREQ(kText, out.data());
}

// The codec passes its allocator as the first argument, which is not needed here. Free may be
// called with null, which std::free accepts.
void* LzmaAlloc(void*, size_t size) { return std::malloc(size); }
void LzmaFree(void*, void* p) { std::free(p); }

TEST(Dependencies, LzmaRoundTrip) {
  ISzAlloc alloc = {LzmaAlloc, LzmaFree};
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  // The raw stream does not contain its own settings. The encoder writes them here, and the
  // decoder cannot start without the same bytes.
  Byte header[LZMA_PROPS_SIZE];
  SizeT headerLen = LZMA_PROPS_SIZE;
  std::vector<Byte> packed(1024);
  SizeT packedLen = packed.size();
  ASSERT_EQ(SZ_OK,
            LzmaEncode(packed.data(), &packedLen, reinterpret_cast<const Byte*>(kText),
                       sizeof kText, &props, header, &headerLen, 0, nullptr, &alloc, &alloc));
  std::vector<Byte> out(sizeof kText);
  // No end mark was written (the 0 passed to LzmaEncode), so the decoder learns where the data
  // ends from this exact size together with LZMA_FINISH_END.
  SizeT outLen = out.size();
  SizeT inLen = packedLen;
  ELzmaStatus status;
  ASSERT_EQ(SZ_OK, LzmaDecode(out.data(), &outLen, packed.data(), &inLen, header, headerLen,
                              LZMA_FINISH_END, &status, &alloc));
  EXPECT_STREQ(kText, reinterpret_cast<char*>(out.data()));
}

TEST(Dependencies, LibpngVersion) {
  // Returns null when the header's version does not fit the linked library, so a mismatched pair
  // already fails at the assertion below.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, png);
  png_destroy_read_struct(&png, nullptr, nullptr);
  // The number is major * 10000 + minor * 100 + release, so 10639 is 1.6.39.
  EXPECT_EQ(10639u, png_access_version_number());
}

TEST(Dependencies, ExpatParses) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  int elements = 0;
  XML_SetUserData(parser, &elements);
  XML_SetStartElementHandler(
      parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(data); });
  const char xml[] = "<patch><record program=\"Agent\"/></patch>";
  // The length leaves out the NUL, which would be an invalid character after the root element. The
  // final 1 marks the last piece, so an unclosed element would be an error.
  EXPECT_EQ(XML_STATUS_OK, XML_Parse(parser, xml, sizeof xml - 1, 1));
  XML_ParserFree(parser);
  EXPECT_EQ(2, elements);
}

TEST(Dependencies, Pcre2Matches) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^--([a-z_-]+)(?:=(.*))?$"),
                                 PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  ASSERT_NE(nullptr, re);
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(re, nullptr);
  const char arg[] = "--locale=deDE";
  // The result is one more than the highest group that matched: the whole argument, "locale" and
  // "deDE" give 3. An option without "=" would give 2.
  EXPECT_EQ(
      3, pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(arg), sizeof arg - 1, 0, 0, match, nullptr));
  pcre2_match_data_free(match);
  pcre2_code_free(re);
}

TEST(Dependencies, CurlEscapes) {
  ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT));
  CURL* curl = curl_easy_init();
  ASSERT_NE(nullptr, curl);
  // Length 0 makes curl measure the string itself. The result belongs to the library's allocator
  // and so goes back through curl_free.
  char* escaped = curl_easy_escape(curl, "a b&c", 0);
  EXPECT_STREQ("a%20b%26c", escaped);
  curl_free(escaped);
  // The version text names the TLS backend, so this fails if curl was built with another one than
  // the Windows one.
  EXPECT_NE(nullptr, strstr(curl_version(), "Schannel"));
  curl_easy_cleanup(curl);
  curl_global_cleanup();
}

TEST(Dependencies, ProtobufRoundTrip) {
  probe::Probe message;
  message.set_name("Agent");
  message.set_count(300);
  std::string bytes = message.SerializeAsString();
  // 0a is field 1 with a length, 05; 10 is field 2 as a varint, and ac 02 is 0x2c + (2 << 7) =
  // 300. The literal is split before "Agent" because the A would otherwise be read as a further
  // hex digit of \x05. The explicit length 10 is 2 + 5 + 3 bytes.
  EXPECT_EQ(std::string("\x0a\x05"
                        "Agent"
                        "\x10\xac\x02",
                        10),
            bytes);
  probe::Probe back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(300u, back.count());
}

TEST(Dependencies, BoostHeaders) {
  std::vector<std::string> parts;
  boost::split(parts, "a,b,c", boost::is_any_of(","));
  EXPECT_EQ(3u, parts.size());
  EXPECT_EQ("7-x", (boost::format("%d-%s") % 7 % "x").str());
  EXPECT_EQ(42, boost::lexical_cast<int>("42"));
  EXPECT_TRUE(boost::iequals("SETUP", "setup"));
}

}  // namespace
