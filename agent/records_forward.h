// Forward declarations of the reference-counted records that the library's
// interfaces pass around, and Scoped, the reference that holds them: every
// agent header that names Scoped gets it from here.
#pragma once

#include "core/util/scoped_ref.h"

namespace Agent {

using Korvath::Lock::Scoped;

class InstallProgressInfo;
class GameData;
class InstallForm;
class ServerData;
class LocalRequestInfo;
class GameSession;

}  // namespace Agent
