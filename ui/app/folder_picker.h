// The folder choice of the install form: the common item dialog in folder
// mode, else the shell's folder browser.
//
// GUI thread (the dialogs are modal and owned by `owner`). COM is
// initialised for the duration of the call.
#pragma once

#include <string>

#include "core/base/win32.h"
#include <shlobj.h>
#include <shobjidl.h>

namespace Bootstrapper {

// The modal steps, which tests replace (nothing can click a dialog there).
struct FolderPickerShell {
  // IFileOpenDialog::Show.
  HRESULT (*ShowItemDialog)(IFileOpenDialog* dialog, HWND owner);
  // SHBrowseForFolderW.
  PIDLIST_ABSOLUTE (*BrowseForFolder)(BROWSEINFOW* info);
};
const FolderPickerShell& DefaultFolderPickerShell();
FolderPickerShell& GetFolderPickerShell();

// `path` in: the current location; on true it holds the chosen folder (or,
// when no file or folder of the chosen name exists, its parent) joined with
// `folderName`. False on cancel or failure (`path` is then unchanged by the
// item dialog, empty after the fallback). `title` and `okLabel` are UTF-8.
bool PickFolder(HWND owner, std::string& path, const std::string& folderName,
                const std::string& title, const std::string& okLabel);

// The parts of PickFolder, for tests.
// The chosen folder joined with the folder name as PickFolder makes it.
std::string ComposeChosenPath(const std::string& chosen, const std::string& folderName);
// The fallback's start folder: the folder part of `path` without a trailing
// separator.
std::string BrowseStartFolder(const std::string& path);

}  // namespace Bootstrapper
