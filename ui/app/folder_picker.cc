/*
 * Lets the user pick a folder, first with the item dialog and, only if that object cannot be
 * created, with the older shell browser. Both modal steps go through the FolderPickerShell table,
 * so a replaced table changes what is shown but not how the result is handled. The caller's path
 * is both the start location and the result, so each route derives its start from it before
 * writing to it. Both routes end in ComposeChosenPath, whose empty result counts as failure.
 */
#include "ui/app/folder_picker.h"

#include <shlobj.h>

#include "core/file/file.h"
#include "core/string/path.h"
#include "ui/app/com_scope.h"
#include "ui/app/wide_text.h"

namespace Bootstrapper {

namespace {

HRESULT ShowItemDialog(IFileOpenDialog* dialog, HWND owner) { return dialog->Show(owner); }

PIDLIST_ABSOLUTE BrowseForFolder(BROWSEINFOW* info) { return SHBrowseForFolderW(info); }

bool Exists(const std::string& path) { return Korvath::File::GetFileType(path.c_str()) != 0; }

std::string FolderPart(const std::string& path) {
  char directory[521];
  if (!Korvath::Path::Split(path.c_str(), directory, sizeof directory, nullptr, 0)) return "";
  return directory;
}

using CreateItemFunction = HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**);

// `available` separates "no such dialog here" from a cancel or a later failure: both return false,
// but only the first may lead to the browser.
bool PickWithItemDialog(HWND owner, std::string& path, const std::string& folderName,
                        const std::string& title, const std::string& okLabel, bool* available) {
  ComPtr<IFileOpenDialog> dialog;
  *available =
      SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_IFileOpenDialog,
                                 reinterpret_cast<void**>(dialog.Out())));
  if (!*available) return false;
  dialog->SetTitle(Wide(title).c_str());
  dialog->SetOkButtonLabel(Wide(okLabel).c_str());
  // Missing before Vista; the shell is loaded already, so no search path is
  // involved in finding it.
  if (HMODULE shell = GetModuleHandleW(L"shell32.dll")) {
    auto create = reinterpret_cast<CreateItemFunction>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHCreateItemFromParsingName")));
    ComPtr<IShellItem> start;
    // If the export is missing or the path does not parse to an item, no folder is set and the
    // dialog chooses its own start.
    if (create && SUCCEEDED(create(Wide(path).c_str(), nullptr, IID_IShellItem,
                                   reinterpret_cast<void**>(start.Out()))))
      dialog->SetFolder(start.Get());
  }
  // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which
  // SIGDN_FILESYSPATH below needs.
  dialog->SetOptions(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  // A cancel arrives as a failed HRESULT too, so it leaves here with `path` untouched.
  if (FAILED(GetFolderPickerShell().ShowItemDialog(dialog.Get(), owner))) return false;
  ComPtr<IShellItem> result;
  if (FAILED(dialog->GetResult(result.Out()))) return false;
  wchar_t* name = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return false;
  std::string chosen = Narrow(name);
  // The shell allocated the name for the caller; `chosen` already holds its own converted copy.
  CoTaskMemFree(name);
  if (chosen.empty()) return false;
  if (!Exists(chosen)) chosen = FolderPart(chosen);
  path = ComposeChosenPath(chosen, folderName);
  return !path.empty();
}

// `data` is the lParam of BROWSEINFOW, here the wide start folder. The selection can be sent only
// once the window exists, and TRUE marks it as a path string, not an item list.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    SendMessageW(window, BFFM_SETEXPANDED, TRUE, data);
  }
  return 0;
}

bool PickWithBrowser(HWND owner, std::string& path, const std::string& folderName,
                     const std::string& title) {
  // Taken before `path` is cleared. Both wide strings must outlive the modal call, since `info`
  // holds only pointers to them.
  const std::wstring start = Wide(BrowseStartFolder(path));
  const std::wstring wideTitle = Wide(title);
  path.clear();
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.lpszTitle = wideTitle.c_str();
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE item = GetFolderPickerShell().BrowseForFolder(&info);
  if (!item) return false;
  wchar_t chosen[MAX_PATH] = {};
  const bool converted = SHGetPathFromIDListW(item, chosen) != FALSE;
  IMalloc* allocator = nullptr;
  // The item list belongs to the caller, so it is freed before the conversion result is looked at;
  // a failed conversion would otherwise leak it.
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(item);
    allocator->Release();
  }
  if (!converted) return false;
  path = ComposeChosenPath(Narrow(chosen), folderName);
  return !path.empty();
}

}  // namespace

const FolderPickerShell& DefaultFolderPickerShell() {
  static const FolderPickerShell shell = {ShowItemDialog, BrowseForFolder};
  return shell;
}

// A changeable copy of the defaults, shared by the whole process; assigning
// DefaultFolderPickerShell() to it restores the real dialogs.
FolderPickerShell& GetFolderPickerShell() {
  static FolderPickerShell shell = DefaultFolderPickerShell();
  return shell;
}

std::string ComposeChosenPath(const std::string& chosen, const std::string& folderName) {
  char buffer[521];
  if (!Korvath::Path::Combine(buffer, sizeof buffer, chosen.c_str(), folderName.c_str())) return "";
  return buffer;
}

std::string BrowseStartFolder(const std::string& path) {
  std::string trimmed = path;
  // Removes one separator at most, so "C:\Games\Voidmarch\" is split as "C:\Games\Voidmarch" and
  // the browser starts in the parent, Games.
  if (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  char directory[260];
  if (!Korvath::Path::Split(trimmed.c_str(), directory, sizeof directory, nullptr, 0)) return "";
  return directory;
}

bool PickFolder(HWND owner, std::string& path, const std::string& folderName,
                const std::string& title, const std::string& okLabel) {
  // The dialogs need COM on this thread; the scope balances its own start.
  ComScope com;
  bool available = false;
  if (PickWithItemDialog(owner, path, folderName, title, okLabel, &available)) return true;
  if (available) return false;
  return PickWithBrowser(owner, path, folderName, title);
}

}  // namespace Bootstrapper
