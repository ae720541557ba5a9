#include "agent/agent_types.h"

#include <gtest/gtest.h>

namespace Agent {
namespace {

TEST(AgentTypes, OperationNamesMapExactly) {
  const struct {
    const char* name;
    AgentOpType type;
  } cases[] = {
      {"install", kOpInstall},      {"update", kOpInstall},
      {"version", kOpVersion},      {"gamesession", kOpExecute},
      {"repair", kOpRepair},        {"uninstall", kOpUninstall},
      {"delinstallres", kOpDeleteInstallResource},
      {"backfill", kOpBackfill},    {"move", kOpMove},
      {"modify", kOpModify},        {"createshortcut", kOpCreateShortcut},
      {"register", kOpIgnored},     {"Install", kOpIgnored},
      {"", kOpIgnored},             {"install ", kOpIgnored},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, OpTypeFromName(c.name)) << c.name;
  EXPECT_EQ(10, kOpRegister);
}

TEST(AgentTypes, OnlyTheTwoProductKeysAreFilteredCaseSensitively) {
  EXPECT_TRUE(IsFilteredUid("voidmarch"));
  EXPECT_TRUE(IsFilteredUid("client"));
  for (const char* uid : {"u4", "Voidmarch", "CLIENT", "", "voidmarch "}) {
    EXPECT_FALSE(IsFilteredUid(uid)) << uid;
  }
}

TEST(AgentTypes, ErrorDataDefaultsAndInstallTypeTexts) {
  AgentErrorData error;
  EXPECT_EQ("__system__", error.target);
  EXPECT_EQ(0, error.code);
  EXPECT_TRUE(error.details.empty());
  EXPECT_TRUE(error.message.empty());
  EXPECT_TRUE(error.gameInstalled);
  EXPECT_STREQ("torrent", InstallTypeName(kInstallTorrent));
  EXPECT_STREQ("disk", InstallTypeName(kInstallDisk));
  EXPECT_STREQ("", InstallTypeName(static_cast<InstallType>(7)));
}

}  // namespace
}  // namespace Agent
