/*
 * Builds native wxWidgets menus from Menu records and routes each choice back to the record's
 * action. append gives every entry other than a separator a new id and files its action under that
 * id; the handler bound in the constructor looks the id up. recreate empties the native menu and
 * the map together, so the menu keeps its place in the bar.
 */
#include "gui/menus.h"

#include <wx/menu.h>
#include <wx/wx.h>

#include <algorithm>

#include "gui/images.h"
#include "gui/wx_util.h"
#include "vesk/format.h"

namespace gui {

namespace {

wxString item_text(const Menu& record) {
  wxString text = wx_text(record.label);
  if (!record.hotkey.empty()) text += "\t" + wx_text(record.hotkey);
  return text;
}

}  // namespace

BoundMenu::BoundMenu(wxMenu& menu, const Menu& record)
    : menu_(menu), actions_(std::make_shared<std::map<int, std::function<void()>>>()) {
  // Menu events reach the menu's own handler first; the map outlives neither the menu nor us.
  menu_.Bind(wxEVT_MENU, [actions = actions_](wxCommandEvent& event) {
    auto found = actions->find(event.GetId());
    if (found == actions->end()) {
      // Not an entry of this menu: the event is passed on to other handlers.
      event.Skip();
      return;
    }
    // A copy: the action may rebuild this very menu.
    std::function<void()> action = found->second;
    // Entries without an action, such as submenus, hold an empty function, and calling that would
    // throw.
    if (action) action();
  });
  append(menu_, record);
}

void BoundMenu::recreate(const Menu& record) {
  while (menu_.GetMenuItemCount() > 0) menu_.Destroy(menu_.FindItemByPosition(0));
  actions_->clear();
  append(menu_, record);
}

void BoundMenu::append(wxMenu& menu, const Menu& record) {
  for (const Menu& entry : record.items) {
    if (entry.is_separator) {
      menu.AppendSeparator();
      continue;
    }
    auto* item = toolkit_owned<wxMenuItem>(&menu, wxID_ANY, item_text(entry));
    // A submenu record without items ends up as a plain entry.
    if (!entry.items.empty()) {
      auto* submenu = toolkit_owned<wxMenu>();
      item->SetSubMenu(submenu);
      append(*submenu, entry);
    }
    if (!entry.icon.empty()) item->SetBitmap(bitmap(entry.icon));
    menu.Append(item);
    item->Enable(entry.enabled);
    (*actions_)[item->GetId()] = entry.on_click;
  }
}

std::unique_ptr<wxMenuBar> bind_menubar(const Menu& record,
                                        std::vector<std::unique_ptr<BoundMenu>>& bound) {
  auto bar = std::make_unique<wxMenuBar>();
  bound.clear();
  for (const Menu& entry : record.items) {
    auto menu = std::make_unique<wxMenu>();
    bound.push_back(std::make_unique<BoundMenu>(*menu, entry));
    // The BoundMenu keeps only a reference, so it must not be used once the bar is gone.
    bar->Append(menu.release(), wx_text(entry.label));  // the bar owns its menus
  }
  return bar;
}

// "R&D" becomes "R&&D"; a single "&" would be taken as the mnemonic mark.
std::string escape_mnemonics(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::vector<JobEntry> backup_menu_entries(const fsmap::BackupJobs& jobs) {
  std::vector<std::pair<std::string, std::string>> by_name;  // (name, id)
  for (const auto& [id, job] : jobs) by_name.emplace_back(job.name, id);
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<JobEntry> entries;
  for (const auto& [name, id] : by_name) {
    // Counts from 1: the ninth job gets "Ctrl+9", the tenth an empty hotkey.
    std::size_t position = entries.size() + 1;
    entries.push_back({id, escape_mnemonics(name),
                       position <= 9 ? vesk::format("Ctrl+%d", position) : std::string()});
  }
  return entries;
}

}  // namespace gui
