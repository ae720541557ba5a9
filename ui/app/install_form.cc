/*
 * Turns the result of an install folder check into the look of the form. UpdateInstallStatus fills
 * the location and space texts and ends in UpdateInstallNotice, which classifies the code and
 * derives the notice, the marked field and the button from that class. UpdateInstallNotice also
 * works alone, since it reads the licence box from the screen. Widgets that a screen lacks are
 * skipped.
 */
#include "ui/app/install_form.h"

#include "bootstrapper/base/main_log.h"
#include "ui/strings/string_table.h"
#include "ui/widgets/button.h"
#include "ui/widgets/label.h"
#include "ui/widgets/selectable.h"

namespace Bootstrapper {

NoticeClass ClassifyValidationCode(int32_t code, const char** noticeKey) {
  *noticeKey = nullptr;
  switch (code) {
    case 0:
      return NoticeClass::kNone;
    case 800:
    case 804:
    case 805:
    case 806:
      *noticeKey = "Notice_InvalidInstallFolder";
      return NoticeClass::kLocation;
    case 808:
      *noticeKey = "Notice_InvalidFolderName";
      return NoticeClass::kLocation;
    case 801:
      *noticeKey = "Notice_InsufficientSpace";
      return NoticeClass::kSpace;
    default:
      // An unlisted code blocks installing without a message, as its key stays null.
      return NoticeClass::kOther;
  }
}

void UpdateInstallNotice(ui::Screen& screen, int32_t code) {
  const char* noticeKey = nullptr;
  NoticeClass kind = ClassifyValidationCode(code, &noticeKey);
  auto* notice = screen.Find<ui::Label>("install_form_error");
  // Without a key the old text stays in the label, which is then hidden below.
  if (noticeKey && notice) notice->SetText(StringTable::Instance().Lookup(noticeKey));
  if (auto* space = screen.Find<ui::Status>("zorv_install_space"))
    space->SetAlternate(kind == NoticeClass::kSpace);
  if (auto* location = screen.Find<ui::Status>("zorv_install_location"))
    location->SetAlternate(kind == NoticeClass::kLocation);
  if (notice) notice->SetVisible(kind == NoticeClass::kSpace || kind == NoticeClass::kLocation);

  auto* eula = screen.Find<ui::Checkbox>("eula_shortcut_checkbox");
  // Must follow the notice and the marks: code 0 with an unticked box becomes kOther here and
  // disables the button without showing an error.
  if (eula && !eula->selected && kind == NoticeClass::kNone) kind = NoticeClass::kOther;

  // Only a disabled button goes back to kUp; one in another state keeps it.
  if (auto* button = screen.Find<ui::Button>("install_button")) {
    if (kind != NoticeClass::kNone)
      button->SetState(ui::Button::kDisabled);
    else if (button->state == ui::Button::kDisabled)
      button->SetState(ui::Button::kUp);
  }
  screen.Invalidate();
}

void UpdateInstallStatus(ui::Screen& screen, const InstallLocationInfo& info,
                         const std::function<uint64_t(const std::string&)>& freeSpace) {
  const StringTable& table = StringTable::Instance();
  if (auto* location = screen.Find<ui::Label>("zorv_install_location"))
    location->SetText(info.displayPath);
  const std::string required = table.FormatByteSize(info.requiredBytes);
  // Without a freeSpace function the form shows zero bytes as available.
  const std::string available = table.FormatByteSize(freeSpace ? freeSpace(info.installPath) : 0);
  if (auto* space = screen.Find<ui::Label>("zorv_install_space"))
    space->SetText(table.FormatText("Install_Space_Requirements", required, available));
  UpdateInstallNotice(screen, info.validationCode);
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "UpdateInstallStatus";
}

}  // namespace Bootstrapper
