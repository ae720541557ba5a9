// Whether the user is an administrator and whether an elevated restart of
// the program can work. Stateless; any thread. The platform calls go through
// the SecurityApi table.
#pragma once

namespace Korvath {
namespace Win32 {

// True when the user is not an administrator. The administrator test is
// shell32's export with ordinal 680 (IsUserAnAdmin), resolved at run time;
// a missing library or export counts as not an administrator.
bool IsElevationNeeded();

// Whether a restart with elevation can work: false for a non-administrator
// without the secondary-logon service; otherwise bit 0 of ntdll's
// RtlQueryElevationFlags (no export, or a failing call, gives false).
bool IsElevationPossible();

// True when the service "seclogon" can be opened for a configuration query
// and its start type is not SERVICE_DISABLED; every failure gives false.
bool IsSecondaryLogonAvailable();

}  // namespace Win32
}  // namespace Korvath
