/*
 * Pins the string lookups to exact matching, with near misses in case, blanks and length beside
 * the valid names.
 */
#include "agent/agent_types.h"

#include <gtest/gtest.h>

namespace Agent {
namespace {

// Nothing is trimmed and a prefix is not enough, so "move2" must not be taken for "move".
TEST(AgentTypes, OperationNamesMatchOnlyExactly) {
  EXPECT_EQ(kOpInstall, OpTypeFromName("install"));
  EXPECT_EQ(kOpInstall, OpTypeFromName("update"));
  // "register" is made by the manager only; the agent never names it.
  for (const char* name : {"register", "Install", "UPDATE", "", "install ", " repair", "move2"}) {
    EXPECT_EQ(kOpIgnored, OpTypeFromName(name)) << name;
  }
}

TEST(AgentTypes, OnlyTheTwoProductKeysAreFilteredCaseSensitively) {
  EXPECT_TRUE(IsFilteredUid("voidmarch"));
  EXPECT_TRUE(IsFilteredUid("client"));
  // An empty uid or one with a trailing blank is a different key and stays unfiltered.
  for (const char* uid : {"u4", "Voidmarch", "CLIENT", "", "voidmarch "}) {
    EXPECT_FALSE(IsFilteredUid(uid)) << uid;
  }
}

TEST(AgentTypes, InstallTypeTextsAndAnUnknownType) {
  EXPECT_STREQ("torrent", InstallTypeName(kInstallTorrent));
  EXPECT_STREQ("disk", InstallTypeName(kInstallDisk));
  EXPECT_STREQ("", InstallTypeName(static_cast<InstallType>(7)));
  EXPECT_STREQ("", InstallTypeName(static_cast<InstallType>(-1)));
}

}  // namespace
}  // namespace Agent
