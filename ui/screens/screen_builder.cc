/*
 * Builds a Screen from JSON text. ReadWidgets walks the "screen" array, ReadWidget picks a reader
 * by element kind, and the readers copy properties straight into the fields of the new widget
 * before it is appended. Items are connected to their selectors in a second pass. For the screens
 * named "language" and "install", radio buttons are then generated from the panel's template,
 * which is why the panel must have been read by then.
 */
#include "ui/screens/screen_builder.h"

#include <algorithm>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "core/log/log.h"
#include "ui/drawing/image_cache.h"
#include "ui/screens/screen_resources.h"
#include "ui/strings/string_table.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/interface_face.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/widget_hooks.h"

namespace ui {
namespace {

const zorv::log::Source& MainLog() {
  static const zorv::log::Source source("Main");
  return source;
}

// ---- Property readers: each leaves its field as it was when the key is
// missing or of another kind.

void ReadRect(const json::Object& o, const char* key, Rect& rect) {
  std::vector<float> n;
  // All or nothing: fewer than four numbers leave the rectangle alone, and extra ones are ignored.
  if (json::TryGetFloatArray(o, key, n) && n.size() >= 4) rect = {n[0], n[1], n[2], n[3]};
}

// Bounds take as many numbers as are given.
void ReadBounds(const json::Object& o, Rect& rect) {
  std::vector<float> n;
  if (!json::TryGetFloatArray(o, "bounds", n)) return;
  float* fields[] = {&rect.x, &rect.y, &rect.w, &rect.h};
  // An array of two numbers sets x and y and leaves the width and height as they were.
  for (size_t i = 0; i < n.size() && i < 4; ++i) *fields[i] = n[i];
}

void ReadColour(const json::Object& o, const char* key, Colour& colour) {
  std::vector<float> n;
  if (json::TryGetFloatArray(o, key, n) && n.size() >= 4) colour = {n[0], n[1], n[2], n[3]};
}

void ReadImage(const json::Object& o, const char* key, HBITMAP& image) {
  std::string name;
  // A name that is present replaces the field even when LoadImage returns null. The handle is
  // shared with other callers of LoadImage, so the widget must not delete it.
  if (json::TryGetString(o, key, name)) image = LoadImage(ResolveAssetName(name));
}

// Comes first in the reader of each widget kind, directly or through another reader. It sets the
// id, which Screen::Append needs for its index.
void ReadLayer(const json::Object& o, Layer& layer) {
  ReadBounds(o, layer.bounds);
  json::TryGetString(o, "id", layer.id);
  json::TryGetString(o, "action", layer.action);
  json::TryGetBool(o, "visible", layer.visible);
}

// The text part that labels and buttons share.
void ReadText(const json::Object& o, TextWidget& widget) {
  json::TryGetString(o, "text", widget.textKey);
  json::TryGetString(o, "face", widget.faceKey);
  json::TryGetFloat(o, "size", widget.size);
}

void ReadLabel(const json::Object& o, Label& label) {
  ReadLayer(o, label);
  ReadText(o, label);
  ReadColour(o, "color", label.colour);
  json::TryGetBoolArray(o, "layout", label.layout);
}

void ReadStatus(const json::Object& o, Status& status) {
  ReadLabel(o, status);
  ReadColour(o, "alt_color", status.alternateColour);
  ReadImage(o, "image", status.image);
  ReadRect(o, "image_box", status.imageBox);
}

void ReadLink(const json::Object& o, Link& link) {
  ReadLabel(o, link);
  ReadColour(o, "hilight_color", link.hilightColour);
  ReadColour(o, "down_color", link.downColour);
  ReadColour(o, "visited_color", link.visitedColour);
  json::TryGetInt(o, "state", link.state);
  json::TryGetBool(o, "visited", link.visited);
  ReadImage(o, "image", link.image);
  ReadRect(o, "image_box", link.imageBox);
  json::TryGetString(o, "url", link.urlKey);
}

void ReadImageWidget(const json::Object& o, Image& image) {
  ReadLayer(o, image);
  ReadImage(o, "asset", image.image);
}

void ReadFrame(const json::Object& o, Frame& frame) {
  ReadImageWidget(o, frame);
  ReadRect(o, "box", frame.box);
}

void ReadButton(const json::Object& o, Button& button) {
  ReadLayer(o, button);
  ReadImage(o, "image_disabled", button.imageDisabled);
  ReadImage(o, "image_up", button.imageUp);
  ReadImage(o, "image_down", button.imageDown);
  ReadImage(o, "image_hover", button.imageHover);
  json::TryGetInt(o, "state", button.state);
  ReadText(o, button);
  ReadColour(o, "text_color_disabled", button.textColourDisabled);
  ReadColour(o, "text_color_up", button.textColourUp);
  ReadColour(o, "text_color_down", button.textColourDown);
  ReadColour(o, "text_color_hover", button.textColourHover);
}

void ReadProgress(const json::Object& o, Progress& progress) {
  ReadLayer(o, progress);
  ReadImage(o, "image_progress_empty", progress.emptyImage);
  ReadImage(o, "image_progress_full", progress.fullImage);
  ReadImage(o, "image_progress_lead", progress.leadImage);
  json::TryGetDouble(o, "percent", progress.percent);
  ReadRect(o, "lead_box", progress.leadBox);
  ReadRect(o, "bar_range", progress.barRange);
}

// Serves check boxes, list items and radio buttons, and also the template of generated buttons.
// The order matters: sizes and relative bounds first, then the geometry, then the selection.
void ReadSelectable(const json::Object& o, Selectable& item) {
  ReadLayer(o, item);
  item.SetOwnSize(item.bounds.w, item.bounds.h);
  auto labelMember = o.Find("label");
  if (labelMember != o.End() && labelMember->element.IsObject()) {
    item.label = std::make_unique<Label>();
    ReadLabel(labelMember->element.CastToObject(), *item.label);
    // The label's bounds as read are relative to the item, so they are handed over before
    // ComputeGeometry runs.
    item.SetRelativeLabelBounds(item.label->bounds);
  }
  // Without the key this stays a default Rect, which is still passed on.
  Rect imageBounds;
  ReadRect(o, "image_bounds", imageBounds);
  item.SetRelativeImageBounds(imageBounds);
  ReadImage(o, "image_bg", item.backgroundImage);
  ReadImage(o, "image_selected", item.selectedImage);
  json::TryGetString(o, "selector", item.selectorId);
  json::TryGetString(o, "value", item.value);
  if (auto* listItem = dynamic_cast<ListItem*>(&item)) {
    // The label's colour serves as the normal one, so the label must have been read before.
    if (item.label) listItem->normalColour = item.label->colour;
    ReadColour(o, "selected_color", listItem->selectedColour);
  }
  item.ComputeGeometry();
  bool selected = false;
  if (json::TryGetBool(o, "selected", selected)) item.SetSelected(selected);
  bool checked = false;
  if (dynamic_cast<Checkbox*>(&item)) {
    // A check box's state is its "checked", read after "selected".
    json::TryGetBool(o, "checked", checked);
    // Runs even when "checked" is missing, so a check box with only "selected": true ends up
    // unselected.
    item.SetSelected(checked);
  }
}

void ReadSelector(const json::Object& o, Selector& selector) {
  ReadLayer(o, selector);
  json::TryGetBool(o, "multiselect", selector.multiselect);
}

void ReadPanel(const json::Object& o, RadioButtonPanel& panel) {
  ReadLayer(o, panel);
  std::vector<float> padding;
  if (json::TryGetFloatArray(o, "padding", padding)) {
    // A single number sets only the horizontal padding.
    if (padding.size() > 0) panel.horizontalPadding = padding[0];
    if (padding.size() > 1) panel.verticalPadding = padding[1];
  }
  auto templ = o.Find("radiobutton");
  // The template is kept as JSON, because FillRadioButtonPanel reads it again for each button it
  // makes.
  if (templ != o.End() && templ->element.IsObject())
    panel.radioButtonTemplate = templ->element.CastToObject();
}

// The reader may take a base class of T, which lets ReadSelectable fill three kinds of widget.
template <typename T, typename Reader>
std::unique_ptr<Layer> Make(const json::Object& o, Reader read) {
  auto widget = std::make_unique<T>();
  read(o, *widget);
  return widget;
}

// The widget of an element kind, read from its properties; null for an
// unknown kind.
std::unique_ptr<Layer> ReadWidget(const std::string& kind, const json::Object& o) {
  if (kind == "frame") return Make<Frame>(o, ReadFrame);
  if (kind == "button") return Make<Button>(o, ReadButton);
  if (kind == "checkbox") return Make<Checkbox>(o, ReadSelectable);
  if (kind == "image") return Make<Image>(o, ReadImageWidget);
  if (kind == "label") return Make<Label>(o, ReadLabel);
  if (kind == "status") return Make<Status>(o, ReadStatus);
  if (kind == "link") return Make<Link>(o, ReadLink);
  if (kind == "progress") return Make<Progress>(o, ReadProgress);
  if (kind == "layer") return Make<Layer>(o, ReadLayer);
  if (kind == "listitem") return Make<ListItem>(o, ReadSelectable);
  if (kind == "radiobutton") return Make<RadioButton>(o, ReadSelectable);
  if (kind == "radiobuttonpanel") return Make<RadioButtonPanel>(o, ReadPanel);
  if (kind == "selector") return Make<Selector>(o, ReadSelector);
  return nullptr;
}

void ReadWidgets(const std::string& text, Screen& screen) {
  json::Object root;
  try {
    json::Reader::Read(text, root);
  } catch (const json::Exception&) {
    // Text that does not parse leaves the screen without widgets; the caller gets no error.
    return;
  }
  auto list = root.Find("screen");
  if (list == root.End() || !list->element.IsArray()) return;

  // These raw pointers stay valid while the screen grows, since it holds each widget through its
  // own unique_ptr.
  std::vector<Selectable*> attached;
  std::map<std::string, Selector*> selectors;
  for (const json::UnknownElement& element : list->element.CastToArray()) {
    if (!element.IsObject()) continue;
    const json::Object& wrapper = element.CastToObject();
    if (wrapper.Empty()) continue;
    // Only the first member counts: in {"label": {...}} its name is the kind and its value holds
    // the properties.
    const json::Object::Member& first = *wrapper.Begin();
    if (!first.element.IsObject()) continue;
    std::unique_ptr<Layer> widget = ReadWidget(first.name, first.element.CastToObject());
    if (!widget) continue;
    Layer* added = screen.Append(std::move(widget));
    // The casts rely on ReadWidget, which creates exactly these classes for these names. List
    // items are not collected, so their "selector" is not resolved here.
    if (first.name == "checkbox" || first.name == "radiobutton") {
      attached.push_back(static_cast<Selectable*>(added));
    } else if (first.name == "selector") {
      selectors[added->id] = static_cast<Selector*>(added);
    }
  }
  // Waits until the whole array is read, so an item may stand before the selector it names.
  for (Selectable* item : attached) {
    if (item->selectorId.empty()) continue;
    auto found = selectors.find(item->selectorId);
    if (found != selectors.end()) {
      item->SetSelector(found->second);
    } else {
      // The item stays on the screen, just without a selector.
      ZORV_LOG(MainLog(), zorv::log::kError)
          << "Reference to undefined selector id: " << item->selectorId;
    }
  }
}

void FillLanguagePanel(Screen& screen) {
  auto* panel = screen.Find<RadioButtonPanel>("panel");
  if (!panel) return;
  const Bootstrapper::StringTable& table = Bootstrapper::StringTable::Instance();
  const std::vector<std::string>& offered = table.GetOfferedLocales();
  std::map<std::string, std::string> names;
  for (const std::string& code : offered) names[code] = table.GetNativeName(code);
  FillRadioButtonPanel(*panel, screen, offered, names);
  for (const std::string& code : offered) {
    // FillRadioButtonPanel indexed each button under its value, here the locale code.
    auto* button = screen.Find<RadioButton>(code);
    if (!button || !button->label) continue;
    const std::string font = table.GetLocaleFont(code);
    // Each language name may need its own font; a locale without one gets the default face.
    button->label->faceKey = font.empty() ? kDefaultFace : font;
  }
}

void FillLaunchOptions(Screen& screen) {
  auto* panel = screen.Find<RadioButtonPanel>("panel");
  if (!panel) return;
  const LaunchOptionsSource& source = GetLaunchOptionsSource();
  const std::map<std::string, std::string> options =
      source ? source() : std::map<std::string, std::string>();
  // With no option or just one there is nothing to choose, so the panel is hidden and no buttons
  // are made.
  if (options.size() <= 1) {
    panel->SetVisible(false);
    return;
  }
  const Bootstrapper::StringTable& table = Bootstrapper::StringTable::Instance();
  std::vector<std::string> keys;
  std::map<std::string, std::string> texts;
  for (const auto& option : options) {
    keys.push_back(option.first);
    // The source supplies string keys; they are looked up here, and the result becomes the
    // button's textKey.
    texts[option.first] = table.Lookup(option.second);
  }
  FillRadioButtonPanel(*panel, screen, keys, texts);
  // The map is sorted, so the option with the smallest key is the one selected at the start.
  if (auto* first = screen.Find<Selectable>(keys.front())) first->SetSelected(true);
}

}  // namespace

// The returned reference is meant to be assigned to. While no source is set, FillLaunchOptions
// sees no options and hides the panel, so set it before building the "install" screen.
LaunchOptionsSource& GetLaunchOptionsSource() {
  static auto* source = new LaunchOptionsSource();
  return *source;
}

std::unique_ptr<Screen> BuildScreenFromText(const std::string& name, const std::string& text) {
  auto screen = std::make_unique<Screen>();
  screen->name = name;
  ReadWidgets(text, *screen);
  if (name == "language") {
    FillLanguagePanel(*screen);
  } else if (name == "install") {
    FillLaunchOptions(*screen);
  }
  return screen;
}

std::unique_ptr<Screen> BuildScreen(const std::string& name) {
  // The name "install" loads "screen.install".
  return BuildScreenFromText(name, LoadScreenJson("screen." + name));
}

void FillRadioButtonPanel(RadioButtonPanel& panel, Screen& screen,
                          const std::vector<std::string>& values,
                          const std::map<std::string, std::string>& texts) {
  std::vector<RadioButton*> buttons;
  for (const std::string& value : values) {
    auto button = std::make_unique<RadioButton>();
    // Reads the template afresh, so each button has its own label. The value and text set below
    // override what the template gave.
    ReadSelectable(panel.radioButtonTemplate, *button);
    button->value = value;
    if (button->label) {
      auto text = texts.find(value);
      // A value without an entry in `texts` shows the value itself.
      button->label->textKey = text != texts.end() ? text->second : value;
    }
    // The buttons point into the panel, so the panel must live as long as they do.
    button->SetSelector(&panel.selector);
    RadioButton* added = static_cast<RadioButton*>(screen.Append(std::move(button)));
    // Buttons made from one template share its id, so the value is what tells them apart in the
    // index.
    screen.Index(value, added);
    buttons.push_back(added);
  }
  // front() below needs at least one button.
  if (buttons.empty()) return;

  // The first button's size sets the grid for the others, as they all come from the same template.
  const float bw = buttons.front()->bounds.w;
  const float bh = buttons.front()->bounds.h;
  // The last column needs no padding, hence the padding added to the panel's width: with padding
  // 10, buttons 90 wide and a panel of 300, (10 + 300) / 100 gives 3 columns. A step of 0 or less
  // skips the division and gives one.
  const float step = panel.horizontalPadding + bw;
  // At least one column, whatever the sizes.
  const int columns =
      step > 0 ? std::max(1, static_cast<int>((panel.horizontalPadding + panel.bounds.w) / step))
               : 1;
  float x = panel.bounds.x, y = panel.bounds.y;
  int placed = 0;
  for (RadioButton* button : buttons) {
    button->MoveTo(x, y);
    x += step;
    // With 3 columns, the fourth button starts the second row at the panel's left edge.
    if (++placed % columns == 0) {
      x = panel.bounds.x;
      y += panel.verticalPadding + bh;
    }
  }
}

}  // namespace ui
