// The backup job editor on a small folder tree on disk: the tree opened down to its start folder,
// clicks on folder icons adding and removing rules, the advanced view showing the same rules and
// editing them, and what OK and Cancel hand back.
#include "gui/job_editor.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "fsmap/default_target.h"
#include "gui/folder_tree.h"
#include "gui/job_rules_page.h"
#include "gui_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using gui::FolderState;
using gui_testing::ModalAnswers;
using gui_testing::ReportedErrors;
using S = gui::FolderState;

// Returns the labels of the direct children in tree order. It opens nothing, so a folder whose
// children haven't been loaded yet gives an empty list.
std::vector<std::string> children_of(const gui::FolderTree& tree, const wxTreeItemId& item) {
  std::vector<std::string> names;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk();
       child = tree.GetNextChild(item, cookie)) {
    names.push_back(tree.GetItemText(child).utf8_string());
  }
  return names;
}

// Gives one list of cells per row, as wide as the table: a row of the rule table has three cells,
// a row of the exclusion table one.
std::vector<std::vector<std::string>> rows_of(const wxListCtrl& table) {
  std::vector<std::vector<std::string>> rows;
  for (long row = 0; row < table.GetItemCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < table.GetColumnCount(); ++column) {
      cells.push_back(table.GetItemText(row, column).utf8_string());
    }
    rows.push_back(cells);
  }
  return rows;
}

// Selects the row from code and then handles events, so that the page has heard of the selection
// before the test looks at its buttons.
void select_row(wxListCtrl& table, long row) {
  table.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  gui_testing::pump_for(0.05);
}

// base/Data/{Old, Photos, Temp/x} and a file base/notes.txt.
class JobEditorTest : public testing::Test {
 protected:
  void SetUp() override {
    gui_testing::ensure_app();
    // create_directories() makes the missing parents as well, so Data and Data/Temp need no
    // entries of their own.
    for (const char* sub : {"Data/Old", "Data/Photos", "Data/Temp/x"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
    // A plain file beside Data, there to be left out of the tree and to be refused as a source.
    std::ofstream(dir_ / "notes.txt") << "not a folder";
  }
  // Paths end in a separator, the form in which the tree reports them and new rules store them:
  // "Data" gives base/Data/ and "" gives base/ itself.
  std::string folder(const std::string& sub) const {
    return dir_.path() + "/" + (sub.empty() ? "" : sub + "/");
  }
  // Shows the dialog without a modal loop, so the test keeps control and can drive it step by
  // step. The job is passed by value; edits are read back through the dialog's job().
  std::unique_ptr<gui::JobEditorDialog> open(fsmap::JobRecord job = {}) {
    auto dialog = std::make_unique<gui::JobEditorDialog>(nullptr, std::move(job), folder(""));
    dialog->Show();
    gui_testing::pump_for(0.05);
    return dialog;
  }
  // This also changes the tree: expand_to() opens the folders on the way down, which loads their
  // children. A failed EXPECT doesn't end the test, so the caller goes on with an invalid item.
  wxTreeItemId item(gui::JobEditorDialog& dialog, const std::string& sub) {
    wxTreeItemId found = dialog.tree()->expand_to(folder(sub));
    EXPECT_TRUE(found.IsOk()) << sub;
    return found;
  }
  FolderState state(gui::JobEditorDialog& dialog, const std::string& sub) {
    return dialog.tree()->state_of(item(dialog, sub));
  }

  testing_support::TempDir dir_;
};

TEST_F(JobEditorTest, OpensWithTitleLegendAndTheTreeDownToItsStartFolder) {
  fsmap::JobRecord job;
  job.name = "Photos";
  auto dialog = open(job);
  EXPECT_EQ(dialog->GetTitle().utf8_string(), "Configure backup: Photos");
  EXPECT_EQ(dialog->notebook()->GetPageText(0), "Simple configuration");
  EXPECT_EQ(dialog->notebook()->GetPageText(1), "Advanced configuration");

  std::vector<std::string> legend;
  // The legend texts are direct children of the first page, so the comparison covers their order
  // as well as their wording.
  for (wxWindow* child : dialog->notebook()->GetPage(0)->GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child))
      legend.push_back(text->GetLabel().utf8_string());
  }
  EXPECT_EQ(legend, (std::vector<std::string>{"Not included", "Has included child",
                                              "Included explicitly", "Included via parent",
                                              "Excluded explicitly", "Excluded by rule"}));

  gui::FolderTree& tree = *dialog->tree();
  EXPECT_EQ(children_of(tree, tree.GetRootItem()), std::vector<std::string>{"/"});
  wxTreeItemId base = tree.expand_to(folder(""));
  ASSERT_TRUE(base.IsOk());
  EXPECT_TRUE(tree.IsExpanded(base));
  EXPECT_EQ(children_of(tree, base), std::vector<std::string>{"Data"});  // folders only
  EXPECT_EQ(tree.path_of(base), folder(""));

  // Children come when a folder is opened; a folder without any loses its expander.
  wxTreeItemIdValue cookie;
  wxTreeItemId data = tree.GetFirstChild(base, cookie);
  // Before it is opened, Data has an expander but no child items: the flag is set without its
  // subfolders being in the tree.
  EXPECT_TRUE(tree.ItemHasChildren(data));
  EXPECT_TRUE(children_of(tree, data).empty());
  tree.Expand(data);
  EXPECT_EQ(children_of(tree, data), (std::vector<std::string>{"Old", "Photos", "Temp"}));
  wxTreeItemId old = tree.expand_to(folder("Data/Old"));
  tree.Expand(old);
  EXPECT_FALSE(tree.ItemHasChildren(old));
}

TEST_F(JobEditorTest, AFolderThatCantBeListedIsLoggedAndStaysEmpty) {
  // The folder must exist until its item is in the tree. It is removed after that but before it is
  // opened, so the listing itself is what fails.
  std::filesystem::create_directories(dir_ / "Data/Gone/inner");
  auto dialog = open();
  gui::FolderTree& tree = *dialog->tree();
  wxTreeItemId gone = item(*dialog, "Data/Gone");
  std::filesystem::remove_all(dir_ / "Data/Gone");
  testing_support::LogCapture log("main");
  tree.Expand(gone);
  EXPECT_TRUE(children_of(tree, gone).empty());
  EXPECT_FALSE(tree.ItemHasChildren(gone));
  bool logged = false;
  for (const testing_support::CapturedRecord& record : log.records()) {
    // The text after the colon is the reason for the failure and isn't compared. A matching record
    // counts just when its level is INFO.
    if (record.message.starts_with("Error listing " + folder("Data/Gone") + ": ")) {
      logged = record.level == vesk::log::INFO;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(JobEditorTest, ClicksOnIconsAddAndRemoveRulesAndRedrawTheTree) {
  auto dialog = open();
  gui::FolderTree& tree = *dialog->tree();
  item(*dialog, "Data/Temp/x");  // loaded below Data before the click
  EXPECT_EQ(state(*dialog, "Data"), S::kDoesntApply);

  // On a folder that no rule covers, a click adds an include rule, equal to what new_rule() makes
  // for that path.
  tree.click_icon(item(*dialog, "Data"));
  ASSERT_EQ(dialog->job().include_folders.size(), 1u);
  EXPECT_EQ(dialog->job().include_folders[0], fsmap::new_rule(folder("Data")));
  EXPECT_EQ(state(*dialog, "Data"), S::kIncludedExplicitly);
  // The mark for a rule further down reaches all the ancestors, up to "/".
  EXPECT_EQ(state(*dialog, ""), S::kHasChildWithARule);
  EXPECT_EQ(tree.state_of(tree.expand_to("/")), S::kHasChildWithARule);
  EXPECT_EQ(state(*dialog, "Data/Old"), S::kIncluded);
  // Temp is excluded by a match although a new rule has no masks of its own, so the match comes
  // from elsewhere. Temp/x below it inherits nothing from Data.
  EXPECT_EQ(state(*dialog, "Data/Temp"), S::kExcludedByMatch);
  EXPECT_EQ(state(*dialog, "Data/Temp/x"), S::kDoesntApply);

  // On a folder included through its parent, a click adds an exclusion instead. The second click
  // takes it away again, and the folder falls back to what it inherits.
  tree.click_icon(item(*dialog, "Data/Old"));
  EXPECT_EQ(dialog->job().exclude_folders, std::vector<std::string>{folder("Data/Old")});
  EXPECT_EQ(state(*dialog, "Data/Old"), S::kExcludedExplicitly);
  tree.click_icon(item(*dialog, "Data/Old"));
  EXPECT_TRUE(dialog->job().exclude_folders.empty());
  EXPECT_EQ(state(*dialog, "Data/Old"), S::kIncluded);

  // On a folder excluded by a match, a click adds an include rule of its own. That rule overrides
  // the match and reaches Temp/x as well.
  tree.click_icon(item(*dialog, "Data/Temp"));
  EXPECT_EQ(state(*dialog, "Data/Temp"), S::kIncludedExplicitly);
  EXPECT_EQ(state(*dialog, "Data/Temp/x"), S::kIncluded);

  // Both folders have an explicit include rule by now, so each click removes one, and no rule is
  // left to mark the base folder.
  tree.click_icon(item(*dialog, "Data/Temp"));
  tree.click_icon(item(*dialog, "Data"));
  EXPECT_TRUE(dialog->job().include_folders.empty());
  EXPECT_EQ(state(*dialog, ""), S::kDoesntApply);
  EXPECT_EQ(state(*dialog, "Data/Old"), S::kDoesntApply);
}

TEST_F(JobEditorTest, AMouseClickOnTheIconChangesARuleAndOneOnTheTextOnlySelects) {
  auto dialog = open();
  gui::FolderTree& tree = *dialog->tree();
  wxTreeItemId data = item(*dialog, "Data");
  // GetBoundingRect() fails for an item that isn't visible, so the item is scrolled into view and
  // the layout given time to settle.
  tree.EnsureVisible(data);
  gui_testing::pump_for(0.1);
  wxRect text;
  // The last argument asks for the label alone, without the icon. A point left of this rectangle
  // can therefore hit the icon.
  ASSERT_TRUE(tree.GetBoundingRect(data, text, true));
  // The event goes straight to the tree's handlers, so the real pointer's position doesn't matter.
  auto press_at = [&](wxPoint at) {
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(at);
    down.SetEventObject(&tree);
    tree.ProcessWindowEvent(down);
    gui_testing::pump_for(0.05);
  };
  press_at(wxPoint(text.x + text.width / 2, text.y + text.height / 2));
  EXPECT_TRUE(dialog->job().include_folders.empty());
  EXPECT_EQ(tree.GetSelection(), data);

  press_at(wxPoint(text.x - 10, text.y + text.height / 2));  // the 16-pixel icon left of the text
  ASSERT_EQ(dialog->job().include_folders.size(), 1u);
  EXPECT_EQ(state(*dialog, "Data"), S::kIncludedExplicitly);
}

TEST_F(JobEditorTest, ARuleTypedWithoutItsFinalSeparatorIsNotFoundAndNothingChanges) {
  fsmap::JobRecord job;
  // The rule reads base/Data while the tree's path is base/Data/. Working out the state accepts
  // both spellings, but removing the rule looks for the tree's spelling and finds none.
  std::string typed = folder("Data");
  typed.pop_back();
  job.include_folders.push_back({typed, "/H/Data", {}});
  auto dialog = open(job);
  EXPECT_EQ(state(*dialog, "Data"), S::kIncludedExplicitly);
  // The failure arrives through the error hook, not as an exception out of click_icon(), so the
  // hook must be in place before the click.
  ReportedErrors errors;
  dialog->tree()->click_icon(item(*dialog, "Data"));
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Rule not found"});
  EXPECT_EQ(dialog->job(), job);
  EXPECT_EQ(state(*dialog, "Data"), S::kIncludedExplicitly);
}

TEST_F(JobEditorTest, TheAdvancedViewShowsTheSameRulesAndTabSwitchesRedraw) {
  auto dialog = open();
  gui::JobRulesPage& page = *dialog->rules_page();
  dialog->tree()->click_icon(item(*dialog, "Data"));
  dialog->tree()->click_icon(item(*dialog, "Data/Old"));

  // The rules were made on the other tab; showing this one must bring its tables up to date with
  // the record.
  dialog->show_tab(1);
  const std::string target = fsmap::default_target_path(folder("Data"));
  EXPECT_EQ(rows_of(*page.include_table()),
            (std::vector<std::vector<std::string>>{{folder("Data"), target, ""}}));
  EXPECT_EQ(rows_of(*page.exclude_table()),
            (std::vector<std::vector<std::string>>{{folder("Data/Old")}}));
  // These three buttons act on a selected row, and nothing is selected yet.
  EXPECT_FALSE(page.edit_button()->IsEnabled());
  EXPECT_FALSE(page.remove_rule_button()->IsEnabled());
  EXPECT_FALSE(page.remove_exclude_button()->IsEnabled());

  // The check box writes the record at each click.
  EXPECT_FALSE(page.deletes_box()->GetValue());
  // SetValue() sends no event, so the click is completed by hand: SetInt(1) carries the new state
  // and ProcessWindowEvent() runs the page's handler.
  page.deletes_box()->SetValue(true);
  wxCommandEvent checked(wxEVT_CHECKBOX, page.deletes_box()->GetId());
  checked.SetInt(1);
  checked.SetEventObject(page.deletes_box());
  page.deletes_box()->ProcessWindowEvent(checked);
  EXPECT_TRUE(dialog->job().propagate_deletes);

  // Removing the exclusion here shows in the tree once it is visible again.
  select_row(*page.exclude_table(), 0);
  EXPECT_TRUE(page.remove_exclude_button()->IsEnabled());
  // Removing works on the selection. The row goes away with it, so the button is disabled again.
  page.remove_selected_excludes();
  EXPECT_TRUE(dialog->job().exclude_folders.empty());
  EXPECT_FALSE(page.remove_exclude_button()->IsEnabled());
  EXPECT_EQ(dialog->tree()->state_of(dialog->tree()->expand_to(folder("Data/Old"))),
            S::kExcludedExplicitly);  // not redrawn while hidden
  dialog->show_tab(0);
  EXPECT_EQ(state(*dialog, "Data/Old"), S::kIncluded);

  dialog->show_tab(1);
  // The same way round for an include rule: it is removed here, and the tree shows it after the
  // switch back.
  select_row(*page.include_table(), 0);
  page.remove_selected_rules();
  EXPECT_TRUE(dialog->job().include_folders.empty());
  dialog->show_tab(0);
  EXPECT_EQ(state(*dialog, "Data"), S::kDoesntApply);
}

// The deletion limit's row: shown from the record, enabled only while deletions are carried over,
// and written to the record at each change; unchecked lifts it.
TEST_F(JobEditorTest, TheDeletionLimitRowShowsAndWritesTheJobsLimit) {
  // Does what a user's click does: sets the box, then sends the event that SetValue() leaves out.
  auto click = [](wxCheckBox& box, bool value) {
    box.SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box.GetId());
    event.SetInt(value ? 1 : 0);
    event.SetEventObject(&box);
    box.ProcessWindowEvent(event);
  };
  // The same for a number field, whose SetValue() sends no event either.
  auto spin = [](wxSpinCtrl& control, int value) {
    control.SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, control.GetId());
    event.SetPosition(value);
    event.SetEventObject(&control);
    control.ProcessWindowEvent(event);
  };
  // The first two rows show what is stored. In the third, 100 percent with no file count means a
  // lifted limit, so the box is unchecked and the fields offer 50 and 1000 instead.
  const struct {
    const char* name;
    int percent;
    std::optional<std::int64_t> files;
    bool checked;
    int shown_percent;
    int shown_files;
  } cases[] = {
      {"a new job's limit", 50, 1000, true, 50, 1000},
      {"a raised limit", 80, 5000, true, 80, 5000},
      {"a lifted limit shows the defaults", 100, std::nullopt, false, 50, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsmap::JobRecord job;
    job.deletion_limit_percent = c.percent;
    job.deletion_limit_files = c.files;
    auto dialog = open(job);
    dialog->show_tab(1);
    gui::JobRulesPage& page = *dialog->rules_page();
    EXPECT_EQ(page.limit_box()->GetValue(), c.checked);
    EXPECT_EQ(page.limit_percent()->GetValue(), c.shown_percent);
    EXPECT_EQ(page.limit_files()->GetValue(), c.shown_files);
    // Deletions are off in a new record, so the box is disabled even where it is checked.
    EXPECT_FALSE(page.limit_box()->IsEnabled()) << "no deletions, no limit";
    click(*page.deletes_box(), true);
    EXPECT_TRUE(page.limit_box()->IsEnabled());
    // The fields need both boxes. In the lifted case deletions are on by now, but the limit's box
    // is unchecked, so they stay disabled.
    EXPECT_EQ(page.limit_percent()->IsEnabled(), c.checked);
    // The lifted case matters most here: its fields show 50, and the record must still hold 100
    // after the row was enabled.
    EXPECT_EQ(dialog->job().deletion_limit_percent, c.percent) << "nothing written unasked";
  }

  fsmap::JobRecord job;
  job.propagate_deletes = true;
  auto dialog = open(job);
  dialog->show_tab(1);
  gui::JobRulesPage& page = *dialog->rules_page();
  spin(*page.limit_percent(), 75);
  spin(*page.limit_files(), 20000);
  EXPECT_EQ(dialog->job().deletion_limit_percent, 75);
  EXPECT_EQ(dialog->job().deletion_limit_files, 20000);
  // Unchecking lifts the limit in the record but leaves 75 and 20000 in the disabled fields;
  // checking the box again writes them back.
  click(*page.limit_box(), false);
  EXPECT_TRUE(fsmap::deletion_limit_lifted(dialog->job()));
  EXPECT_FALSE(page.limit_percent()->IsEnabled());
  click(*page.limit_box(), true);
  EXPECT_EQ(dialog->job().deletion_limit_percent, 75) << "the values shown come back";
  EXPECT_EQ(dialog->job().deletion_limit_files, 20000);
}

TEST_F(JobEditorTest, AUncRuleIsWarnedAboutAndListedButLeavesTheTreeAlone) {
  fsmap::JobRecord job;
  // Unescaped, the path is \\server\share\, and it must come back in this form in the warning and
  // in the table.
  job.include_folders.push_back({"\\\\server\\share\\", "/H/share", {}});
  // Capturing starts before the dialog is built, because the warning is logged while it opens.
  testing_support::LogCapture log("main");
  auto dialog = open(job);
  bool warned = false;
  for (const testing_support::CapturedRecord& record : log.records()) {
    warned |= record.level == vesk::log::WARNING &&
              record.message == "UNC paths are only partially supported: \\\\server\\share\\";
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(dialog->tree()->state_of(dialog->tree()->expand_to("/")), S::kDoesntApply);
  dialog->show_tab(1);
  EXPECT_EQ(rows_of(*dialog->rules_page()->include_table()),
            (std::vector<std::vector<std::string>>{{"\\\\server\\share\\", "/H/share", ""}}));
}

TEST_F(JobEditorTest, EditingARuleMovesItToTheEndWithItsMasksCleanedUp) {
  fsmap::JobRecord job;
  // Two rules make the move visible: [Data, Data/Old] becomes [Data/Old, Data] after the edit.
  job.include_folders = {fsmap::new_rule(folder("Data")), fsmap::new_rule(folder("Data/Old"))};
  auto dialog = open(job);
  dialog->show_tab(1);
  gui::JobRulesPage& page = *dialog->rules_page();

  // No answer is queued yet, so a dialog opened here would really be shown and would hold up the
  // test.
  page.edit_selected();  // nothing selected: no dialog
  select_row(*page.include_table(), 0);
  EXPECT_TRUE(page.edit_button()->IsEnabled());
  ModalAnswers answers;
  std::string masks_shown;
  // Runs in place of showing the dialog: it reads and fills the fields as a user would, and its
  // return value is what ShowModal() answers.
  answers.then([&](wxDialog* shown) {
    auto* edit = dynamic_cast<gui::RuleEditDialog*>(shown);
    if (!edit) return static_cast<int>(wxID_CANCEL);
    masks_shown = edit->masks_field()->GetValue().utf8_string();
    edit->target_field()->SetValue("/elsewhere");
    // The text is split at each semicolon, and the parts are trimmed and put in upper case. The
    // final semicolon leaves an empty third mask, which is kept, so the table's cell ends in "; ".
    edit->masks_field()->SetValue("  *.tmp ; cache;");
    return static_cast<int>(wxID_OK);
  });
  page.edit_selected();
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Edit rule for " + folder("Data"));
  EXPECT_EQ(masks_shown, "");
  ASSERT_EQ(dialog->job().include_folders.size(), 2u);
  EXPECT_EQ(dialog->job().include_folders[0].source_path, folder("Data/Old"));
  const fsmap::RuleRecord& edited = dialog->job().include_folders[1];
  EXPECT_EQ(edited.source_path, folder("Data"));
  EXPECT_EQ(edited.target_path, "/elsewhere");
  EXPECT_EQ(edited.exclude_masks, (std::vector<std::string>{"*.TMP", "CACHE", ""}));
  EXPECT_EQ(rows_of(*page.include_table())[1][2], "*.TMP; CACHE; ");
  EXPECT_FALSE(page.edit_button()->IsEnabled());  // after the rebuild

  // The masks reach the tree.
  dialog->show_tab(0);
  // Created after the dialog opened, yet found: Photos hasn't been opened until now, and its
  // children are read at that moment. The mask CACHE matches the name Cache whatever its case.
  std::filesystem::create_directories(dir_ / "Data/Photos/Cache");
  EXPECT_EQ(state(*dialog, "Data/Photos/Cache"), S::kExcludedByMatch);

  // Cancel changes nothing.
  dialog->show_tab(1);
  // Row 0 is Data/Old by now, since the edited rule moved to the end.
  select_row(*page.include_table(), 0);
  answers.then(wxID_CANCEL);
  // A copy, not a reference, or the comparison below would hold whatever the edit did.
  const fsmap::JobRecord before = dialog->job();
  page.edit_selected();
  EXPECT_EQ(dialog->job(), before);
}

TEST_F(JobEditorTest, AddingSourcesAndExclusionsTakesOnlyExistingFolders) {
  auto dialog = open();
  dialog->show_tab(1);
  gui::JobRulesPage& page = *dialog->rules_page();
  // One entry is used up per call, so each add_source() must ask once. Just the first of the four
  // is an existing folder, and its missing final separator is added before the rule is stored.
  std::vector<std::optional<std::string>> chosen = {
      folder("Data/Photos").substr(0, folder("Data/Photos").size() - 1),  // as a dialog gives it
      std::nullopt,                                                       // cancelled
      folder("missing"), dir_.path() + "/notes.txt"};
  page.choose_folder = [&](wxWindow*, const std::string&) {
    std::optional<std::string> next = chosen.front();
    chosen.erase(chosen.begin());
    return next;
  };
  for (int i = 0; i < 4; ++i) page.add_source();
  ASSERT_EQ(dialog->job().include_folders.size(), 1u);
  EXPECT_EQ(dialog->job().include_folders[0], fsmap::new_rule(folder("Data/Photos")));
  EXPECT_EQ(page.include_table()->GetItemCount(), 1);

  // The picker holds `chosen` by reference, so filling it again is enough for the next two calls.
  chosen = {folder("Data/Old"), folder("missing")};
  page.exclude_path();
  page.exclude_path();
  EXPECT_EQ(dialog->job().exclude_folders, std::vector<std::string>{folder("Data/Old")});
  EXPECT_EQ(page.exclude_table()->GetItemCount(), 1);
}

TEST_F(JobEditorTest, OkHandsBackTheEditsAndCancelNothing) {
  fsmap::JobRecord stored;
  stored.name = "Stored";
  stored.include_folders = {fsmap::new_rule(folder("Data"))};
  // The order matters. Data/Old is clicked while Data's rule still includes it, which adds an
  // exclusion; after Data's rule was gone, the same click would add an include rule.
  auto clicks = [this](wxDialog* shown) {
    auto* editor = dynamic_cast<gui::JobEditorDialog*>(shown);
    if (!editor) return;
    gui::FolderTree& tree = *editor->tree();
    tree.click_icon(tree.expand_to(folder("Data/Old")));
    tree.click_icon(tree.expand_to(folder("Data")));
  };
  {
    // Each half has its own ModalAnswers in a block, so its hook is unregistered before the next
    // one starts.
    ModalAnswers answers;
    answers.then([&](wxDialog* shown) {
      clicks(shown);
      return static_cast<int>(wxID_CANCEL);
    });
    EXPECT_FALSE(gui::gui_configure_backup_job(nullptr, stored).has_value());
    EXPECT_EQ(answers.unexpected(), 0);
  }
  // The same clicks were made before Cancel, so this shows that the editor changes its own copy
  // and not the caller's job.
  EXPECT_EQ(stored.include_folders.size(), 1u);
  EXPECT_TRUE(stored.exclude_folders.empty());
  {
    ModalAnswers answers;
    answers.then([&](wxDialog* shown) {
      clicks(shown);
      return static_cast<int>(wxID_OK);
    });
    std::optional<fsmap::JobRecord> edited = gui::gui_configure_backup_job(nullptr, stored);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(edited->name, "Stored");
    EXPECT_TRUE(edited->include_folders.empty());
    // The exclusion stays in the job although the include rule above it is gone.
    EXPECT_EQ(edited->exclude_folders, std::vector<std::string>{folder("Data/Old")});
  }
}

}  // namespace
