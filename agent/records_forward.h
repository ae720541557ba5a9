// Forward declarations of the reference-counted records that the library's
// interfaces pass around.
#pragma once

namespace Agent {

class InstallProgressInfo;
class GameData;
class InstallForm;
class ServerData;
class LocalRequestInfo;
class GameSession;

}  // namespace Agent
