// The wire form of each business-intelligence message, against bytes written
// out by hand from its schema.
#include <gtest/gtest.h>

#include <string>

#include "Protocol/bootstrappererror.pb.h"
#include "Protocol/bootstrappersession.pb.h"
#include "Protocol/installreport.pb.h"
#include "Protocol/selfPatch.pb.h"
#include "Protocol/session_generate.pb.h"

namespace {

// Narrows each int to one byte, so a value above 0x7F such as 0xAC keeps its bit pattern. Bytes
// are appended one at a time, so a 0x00 stays in the string as data and does not end it.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(BiMessages, BootstrapperError) {
  ZORV::BI::BootstrapperError m;
  // 300 needs more than seven bits: the low seven, 0x2C, go first with the continuation bit as
  // 0xAC, then 300 >> 7 = 2. A tag is field number << 3 | wire type, so 0x08 is field 1 as a
  // varint and 0x1A is field 3 with a length.
  m.set_session_id(300);
  m.set_timestamp(1);
  m.set_step("x");
  m.set_error_type("t");
  m.set_error_message("m");
  m.set_context("c");
  // 2810 = 21 * 128 + 122, so the varint is 0x7A | 0x80 = 0xFA, then 0x15.
  m.set_bootstrapper_version(2810);
  m.set_bootstrapper_state("S");
  EXPECT_EQ(Bytes({0x08, 0xAC, 0x02, 0x10, 0x01, 0x1A, 0x01, 'x',  0x22, 0x01, 't', 0x2A,
                   0x01, 'm',  0x32, 0x01, 'c',  0x38, 0xFA, 0x15, 0x42, 0x01, 'S'}),
            m.SerializeAsString());
}

TEST(BiMessages, BootstrapperSelfPatch) {
  ZORV::BI::BootstrapperSelfPatch m;
  m.set_session_id(1);
  m.set_timestamp(2);
  m.set_mfil_url("u");
  m.set_old_version(3);
  // A negative number goes out as its 64-bit two's complement: nine 0xFF bytes carry 63 bits and
  // the final 0x01 the top one.
  m.set_new_version(-1);
  EXPECT_EQ(Bytes({0x08, 0x01, 0x10, 0x02, 0x1A, 0x01, 'u',  0x20, 0x03, 0x28,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            m.SerializeAsString());
}

TEST(BiMessages, SessionGenerate) {
  ZORV::BI::SessionGenerate m;
  // The largest 64-bit value needs the full ten varint bytes.
  m.set_session_id(0xFFFFFFFFFFFFFFFFull);
  m.set_uuid("ab");
  EXPECT_EQ(Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x1A, 0x02,
                   'a', 'b'}),
            m.SerializeAsString());
}

TEST(BiMessages, BootstrapperSession) {
  ZORV::BI::BootstrapperSession m;
  m.set_is_igr_mode(true);
  m.set_game_locale("deDE");
  m.set_game_uid("v");
  m.set_uuid("");
  m.set_step("s");
  m.set_timestamp(5);
  m.set_session_id(4);
  m.set_bootstrapper_version(1);
  // Written in field-number order whatever the order of setting; an empty text is still written.
  EXPECT_EQ(Bytes({0x08, 0x04, 0x10, 0x05, 0x1A, 0x01, 's', 0x22, 0x00, 0x2A, 0x01,
                   'v',  0x32, 0x04, 'd',  'e',  'D',  'E', 0x38, 0x01, 0x40, 0x01}),
            m.SerializeAsString());
}

TEST(BiMessages, BootstrapperInstallReport) {
  ZORV::BI::BootstrapperInstallReport m;
  m.set_session_id(1);
  m.set_timestamp(1);
  m.set_step("d");
  m.set_retail_agent_version(7);
  m.set_beta_agent_version(8);
  // A field set to false is still set, so it is written as 0x30 0x00 and not left out.
  m.set_is_bootstapper_setup(false);
  EXPECT_EQ(Bytes({0x08, 0x01, 0x10, 0x01, 0x1A, 0x01, 'd', 0x20, 0x07, 0x28, 0x08, 0x30, 0x00}),
            m.SerializeAsString());
}

TEST(BiMessages, EmptyMessagesAreZeroBytesAndNamesAreFull) {
  ZORV::BI::BootstrapperError a;
  ZORV::BI::BootstrapperSelfPatch b;
  ZORV::BI::SessionGenerate c;
  ZORV::BI::BootstrapperSession d;
  ZORV::BI::BootstrapperInstallReport e;
  // Both arrays run in step: a message added here needs its name at the same index and a higher
  // loop bound.
  const google::protobuf::Message* all[] = {&a, &b, &c, &d, &e};
  const char* names[] = {"ZORV.BI.BootstrapperError", "ZORV.BI.BootstrapperSelfPatch",
                         "ZORV.BI.SessionGenerate", "ZORV.BI.BootstrapperSession",
                         "ZORV.BI.BootstrapperInstallReport"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0u, all[i]->ByteSizeLong());
    EXPECT_EQ(names[i], all[i]->GetTypeName());
  }
  // The field the sink looks up by name, spelled as the schema spells it.
  EXPECT_NE(nullptr, e.GetDescriptor()->FindFieldByName("is_bootstapper_setup"));
}

}  // namespace
