// The job window and the new-job flow: the name label, Rename and Delete with the Backups menu
// rebuilt, "Settings..." storing only what the editor's OK returns, "Backup Now", and a new job
// made through the editor and the name question.
#include "gui/job_window.h"

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>

#include <chrono>

#include "app_fixture.h"
#include "gui/main_window.h"
#include "gui/schedule_dialog.h"
#include "gui/wx_util.h"
#include "gui_support.h"
#include "scheduler/backends.h"
#include "scheduler/job_tasks.h"
#include "support/fake_commands.h"
#include "support/s3_server.h"

namespace {

using gui_testing::ModalAnswers;
using gui_testing::pump_until;

TEST(JobNameLabelTest, LongNamesAreCutAndAmpersandsDoubled) {
  const std::pair<std::string, std::string> cases[] = {
      {"Docs", "Job name: Docs"},
      {std::string(25, 'a'), "Job name: " + std::string(25, 'a')},
      {std::string(30, 'b'), "Job name: " + std::string(22, 'b') + "..."},
      {"Tom & Jerry", "Job name: Tom && Jerry"},
      {"", "Job name: "},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(gui::job_name_label(name), expected);
  }
  // Characters, not bytes: 26 two-byte letters are cut to 22 of them.
  std::string umlauts;
  for (int i = 0; i < 26; ++i) umlauts += "\xc3\xa4";
  std::string cut;
  for (int i = 0; i < 22; ++i) cut += "\xc3\xa4";
  EXPECT_EQ(gui::job_name_label(umlauts), "Job name: " + cut + "...");
}

TEST(WrapWordsTest, TheDeleteQuestionInLinesOfSeventy) {
  const std::string wrapped = gui::wrap_words(
      "Deleting the job will NOT delete any local or remote files, it will only remove the job "
      "settings from the system.\nProceed?",
      70);
  EXPECT_EQ(wrapped,
            "Deleting the job will NOT delete any local or remote files, it will\n"
            "only remove the job settings from the system. Proceed?");
  EXPECT_EQ(gui::wrap_words("a-word-longer-than-the-width b", 5),
            "a-word-longer-than-the-width\nb");
}

class JobWindowTest : public testing_support::S3ServerTest {
 protected:
  void SetUp() override {
    testing_support::S3ServerTest::SetUp();
    static int made = 0;  // a bucket of its own for each test
    gui_testing::use_bucket(server(), "brenvik-job-window-" + std::to_string(++made));
    appstate::cfg().edit([](nlohmann::json& data) {
      data["backup_jobs"] = {{"id-a", job_json("Alpha")}, {"id-b", job_json("Beta")}};
    });
    window_ = gui::MainWindow::open(nullptr);
    pump_until([&] { return !window_->navigation()->busy(); });
  }
  void TearDown() override {
    for (wxWindow* window : wxTopLevelWindows) window->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); }, 5);
  }

  static nlohmann::json job_json(const std::string& name) {
    return {{"name", name},
            {"propagate_deletes", false},
            {"include_folders", nlohmann::json::array()},
            {"exclude_folders", nlohmann::json::array()}};
  }

  // The Backups menu's job entries, without their hotkeys.
  std::vector<std::string> menu_jobs() {
    std::vector<std::string> labels;
    wxMenu* menu = window_->GetMenuBar()->GetMenu(1);
    for (size_t i = 0; i < menu->GetMenuItemCount(); ++i) {
      wxMenuItem* item = menu->FindItemByPosition(i);
      if (item->IsSeparator()) break;
      labels.push_back(item->GetItemLabelText().utf8_string());
    }
    return labels;
  }

  gui::JobWindow* open_job(const std::string& id) {
    window_->on_menu_backup_job(id);
    gui::JobWindow* job = nullptr;
    pump_until([&] { return job = gui_testing::find_top<gui::JobWindow>(); });
    return job;
  }

  gui::MainWindow* window_ = nullptr;
};

// Rename and Delete rebuild the menu, and the job's scheduled run (here in a stand-in crontab)
// follows the rename and goes with the job.
TEST_F(JobWindowTest, RenameAndDeleteRebuildTheMenu) {
  testing_support::FakeCommands commands;
  commands.systemctl_status = 1;  // no user systemd: the crontab holds the tasks
  scheduler::schedule_job(*scheduler::system_scheduler(), "Alpha",
                          scheduler::job_command("Alpha", {}));
  auto scheduled = [](const std::string& name) {
    return scheduler::job_task(*scheduler::system_scheduler(), name).has_value();
  };
  ASSERT_TRUE(scheduled("Alpha"));
  EXPECT_EQ(menu_jobs(), (std::vector<std::string>{"Alpha", "Beta"}));
  gui::JobWindow* job = open_job("id-a");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetTitle(), "Backup Job: Alpha");
  EXPECT_EQ(job->name_label()->GetLabel(), "Job name: Alpha");
  EXPECT_EQ(job->notebook()->GetPageText(0), "Actions");

  {
    ModalAnswers answers;
    answers.then_text("").then(wxID_CANCEL);  // empty and cancelled: nothing changes
    job->on_rename();
    job->on_rename();
    EXPECT_EQ(appstate::cfg().settings()->backup_jobs.at("id-a").name, "Alpha");
  }
  {
    // Job mode finds jobs by name ignoring case: the name of another job is refused.
    ModalAnswers answers;
    answers.then_text("BETA").then(wxID_OK);
    job->on_rename();
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].message, "A job named 'Beta' exists already");
    EXPECT_EQ(appstate::cfg().settings()->backup_jobs.at("id-a").name, "Alpha");
  }
  {
    ModalAnswers answers;
    answers.then_text("Gamma & Co");
    job->on_rename();
    EXPECT_EQ(answers.seen()[0].title, "Rename this job");
  }
  EXPECT_EQ(appstate::cfg().settings()->backup_jobs.at("id-a").name, "Gamma & Co");
  EXPECT_EQ(job->name_label()->GetLabel(), "Job name: Gamma && Co");
  EXPECT_EQ(job->GetTitle(), "Backup Job: Alpha") << "the title keeps the name it opened with";
  EXPECT_EQ(menu_jobs(), (std::vector<std::string>{"Beta", "Gamma & Co"}));
  EXPECT_FALSE(scheduled("Alpha"));
  EXPECT_TRUE(scheduled("Gamma & Co"));

  {
    ModalAnswers answers;
    answers.then(wxID_NO);
    job->on_delete();
    EXPECT_EQ(answers.seen()[0].title, "Are you sure?");
    EXPECT_TRUE(appstate::cfg().settings()->backup_jobs.contains("id-a"));
  }
  wxWeakRef<gui::JobWindow> gone(job);
  ModalAnswers answers;
  answers.then(wxID_YES);
  job->on_delete();
  EXPECT_FALSE(appstate::cfg().settings()->backup_jobs.contains("id-a"));
  EXPECT_EQ(menu_jobs(), (std::vector<std::string>{"Beta"}));
  EXPECT_FALSE(scheduled("Gamma & Co"));
  EXPECT_TRUE(pump_until([&] { return !gone; }));
  EXPECT_TRUE(window_->IsEnabled()) << "the main window is usable again";
}

// "Settings..." hands the editor a copy: Cancel stores nothing, even when the editor changed its
// copy; OK stores what it returns.
TEST_F(JobWindowTest, SettingsStoreOnlyWhatTheEditorReturns) {
  bool ok = false;
  window_->configure_job = [&](wxWindow*, fsmap::JobRecord job) -> std::optional<fsmap::JobRecord> {
    job.propagate_deletes = true;
    job.exclude_folders.push_back("/tmp/");
    if (!ok) return std::nullopt;
    return job;
  };
  gui::JobWindow* job = open_job("id-b");
  ASSERT_NE(job, nullptr);
  const fsmap::JobRecord before = appstate::cfg().settings()->backup_jobs.at("id-b");
  job->on_settings();
  EXPECT_EQ(appstate::cfg().settings()->backup_jobs.at("id-b"), before);
  EXPECT_EQ(job->job(), before);
  ok = true;
  job->on_settings();
  EXPECT_TRUE(appstate::cfg().settings()->backup_jobs.at("id-b").propagate_deletes);
  EXPECT_EQ(job->job().exclude_folders, (std::vector<std::string>{"/tmp/"}));
}

// "Backup Now" closes the window and starts the run a moment later.
TEST_F(JobWindowTest, BackupNowClosesAndStartsTheRun) {
  gui::JobWindowHooks hooks;
  std::optional<std::string> started;
  std::chrono::steady_clock::time_point closed_at, started_at;
  hooks.run_backup = [&](const std::string& id, const fsmap::JobRecord& job) {
    EXPECT_EQ(id, "id-a");
    started = job.name;
    started_at = std::chrono::steady_clock::now();
  };
  auto* job = gui::toolkit_owned<gui::JobWindow>(window_, "id-a", hooks);
  job->open();
  wxWeakRef<gui::JobWindow> gone(job);
  job->on_backup_now();
  closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return started.has_value(); }));
  EXPECT_EQ(started, "Alpha");
  EXPECT_FALSE(gone);
  EXPECT_GE(started_at - closed_at, std::chrono::milliseconds(190));
}

// "Backup Now" from the main window's job window runs the job against the bucket, and the run is
// recorded as job mode records its runs.
TEST_F(JobWindowTest, ARunStartedFromTheWindowIsRecorded) {
  const std::string folder = appstate::cfg().folder();
  ASSERT_FALSE(scheduler::last_run(folder, "id-a"));
  gui::JobWindow* job = open_job("id-a");
  ASSERT_NE(job, nullptr);
  job->on_backup_now();
  ASSERT_TRUE(pump_until([&] { return scheduler::last_run(folder, "id-a").has_value(); }, 60));
  EXPECT_EQ(scheduler::last_run(folder, "id-a")->outcome, scheduler::RunOutcome::kSucceeded);
  EXPECT_FALSE(scheduler::last_run(folder, "id-b"));
}

// The schedule dialog edits one schedule: what each kind uses is enabled, "On these days"
// without a day can't be taken, and the controls give back what they were set from.
TEST(ScheduleDialogTest, ControlsFollowTheKindAndGiveTheSchedule) {
  using scheduler::Schedule;
  wxFrame* frame = gui::toolkit_owned<wxFrame>(nullptr, wxID_ANY, "parent");
  gui::ScheduleDialog dialog(frame, Schedule::daily(17, 0));
  EXPECT_EQ(dialog.GetTitle(), "Edit Schedule");
  for (const Schedule& schedule :
       {Schedule::daily(17, 0), Schedule::daily(0, 59), Schedule::weekly(1 | 8, 9, 30),
        Schedule::weekly(64, 23, 5), Schedule::every(1), Schedule::every(12)}) {
    SCOPED_TRACE(scheduler::schedule_text(schedule));
    dialog.set_schedule(schedule);
    EXPECT_EQ(dialog.schedule(), schedule);
    EXPECT_TRUE(dialog.ok_button()->IsEnabled());
    const bool every = schedule.kind == scheduler::ScheduleKind::kEveryHours;
    EXPECT_EQ(dialog.hours()->IsEnabled(), every);
    EXPECT_EQ(dialog.hour()->IsEnabled(), !every);
    EXPECT_EQ(dialog.day(0)->IsEnabled(), schedule.kind == scheduler::ScheduleKind::kWeekly);
  }
  // From every 12 hours to the days: the time fields show what they showed before (23:05).
  dialog.weekly()->SetValue(true);
  for (int i = 0; i < 7; ++i) dialog.day(i)->SetValue(false);
  dialog.update();
  EXPECT_FALSE(dialog.ok_button()->IsEnabled()) << "no day ticked";
  dialog.day(4)->SetValue(true);
  dialog.update();
  EXPECT_TRUE(dialog.ok_button()->IsEnabled());
  EXPECT_EQ(dialog.schedule(), Schedule::weekly(16, 23, 5));
  frame->Destroy();
}

// The Schedule tab against the scheduler (user units in the test's settings folder, a stand-in
// systemctl): Enable registers the daily 17:00 run of this job, "Edit Schedule.." changes only
// its timing, Disable removes it and Enable again starts afresh. The last recorded run shows in
// the schedule text and, with its outcome, on the Actions tab.
TEST_F(JobWindowTest, ScheduleTabEnablesEditsAndDisables) {
  testing_support::FakeCommands commands;
  scheduler::record_run(appstate::cfg().folder(), "id-b",
                        {1765900800, scheduler::RunOutcome::kIncomplete});
  window_->process_args = {"--console"};
  gui::JobWindow* job = open_job("id-b");
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(job->notebook()->GetPageCount(), 2u);
  EXPECT_EQ(job->notebook()->GetPageText(1), "Schedule");
  EXPECT_NE(job->last_run_label()->GetLabel().Find("), incomplete"), wxNOT_FOUND)
      << job->last_run_label()->GetLabel();
  auto state = [&] {
    return std::vector<bool>{job->enable_button()->IsEnabled(), job->disable_button()->IsEnabled(),
                             job->edit_schedule_button()->IsEnabled()};
  };
  auto text = [&] { return job->schedule_label()->GetLabel().utf8_string(); };
  auto stored = [] { return scheduler::job_task(*scheduler::system_scheduler(), "Beta"); };
  const std::vector<bool> enabled = {false, true, true}, disabled = {true, false, false};
  EXPECT_EQ(state(), disabled);
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(stored());

  job->on_enable();
  EXPECT_EQ(state(), enabled);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->schedule, scheduler::Schedule::daily(17, 0));
  EXPECT_EQ(stored()->args, (std::vector<std::string>{"--console", "--job=Beta"}));
  EXPECT_EQ(stored()->comment, "Run Brenvik job 'Beta'");
  EXPECT_EQ(text().rfind("Current schedule:\n\tEvery day at 17:00\nLast run:\n\t", 0), 0u)
      << text();
  EXPECT_NE(text().find("\nNext run:\n\t"), std::string::npos) << text();

  {
    gui_testing::ModalAnswers answers;
    answers.then(wxID_CANCEL).then([](wxDialog* dialog) {
      auto* schedule = dynamic_cast<gui::ScheduleDialog*>(dialog);
      EXPECT_EQ(schedule->schedule(), scheduler::Schedule::daily(17, 0));
      schedule->set_schedule(scheduler::Schedule::weekly(1 | 8, 9, 30));
      return static_cast<int>(wxID_OK);
    });
    job->on_edit_schedule();
    EXPECT_EQ(stored()->schedule, scheduler::Schedule::daily(17, 0)) << "cancelled";
    job->on_edit_schedule();
    EXPECT_EQ(answers.seen().size(), 2u);
  }
  EXPECT_EQ(stored()->schedule, scheduler::Schedule::weekly(1 | 8, 9, 30));
  EXPECT_EQ(stored()->args, (std::vector<std::string>{"--console", "--job=Beta"}));
  EXPECT_NE(text().find("Every Monday and Thursday at 09:30"), std::string::npos) << text();

  job->on_disable();
  EXPECT_EQ(state(), disabled);
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(stored());
  job->on_enable();
  EXPECT_EQ(stored()->schedule, scheduler::Schedule::daily(17, 0)) << "a fresh task";
}

// A scheduler that can't be read or written: the tab says so, Enable shows the error and the tab
// stays disabled.
TEST_F(JobWindowTest, ASchedulerFailureIsShownAndChangesNothing) {
  testing_support::FakeCommands commands;
  commands.systemctl_status = 1;  // the crontab then, which fails
  commands.crontab_fails = true;
  scheduler::forget_runs(appstate::cfg().folder(), "id-a");  // the settings outlive a test
  gui::JobWindow* job = open_job("id-a");
  ASSERT_NE(job, nullptr);
  EXPECT_NE(job->schedule_label()->GetLabel().Find("The scheduler can't be read: crontab -l"),
            wxNOT_FOUND)
      << job->schedule_label()->GetLabel();
  EXPECT_EQ(job->last_run_label()->GetLabel(), "No run recorded yet");
  gui_testing::ModalAnswers answers;
  answers.then(wxID_OK);
  job->on_enable();
  ASSERT_EQ(answers.seen().size(), 1u);
  EXPECT_EQ(answers.seen()[0].title, "Scheduled runs");
  EXPECT_NE(answers.seen()[0].message.find("cannot open the spool"), std::string::npos)
      << answers.seen()[0].message;
  EXPECT_TRUE(job->enable_button()->IsEnabled());
  EXPECT_FALSE(job->disable_button()->IsEnabled());
}

// The new-job flow: the editor on a fresh record, then the name; stored under a new id, the menu
// rebuilt and the job's window opened. Cancelling either step stores nothing.
TEST_F(JobWindowTest, ANewJobIsStoredUnderAFreshIdAndOpened) {
  bool cancel = true;
  window_->configure_job = [&](wxWindow*, fsmap::JobRecord job) -> std::optional<fsmap::JobRecord> {
    EXPECT_EQ(job, fsmap::JobRecord{});
    if (cancel) return std::nullopt;
    job.include_folders.push_back({"/home/", "/home", {}, nlohmann::json::object()});
    return job;
  };
  EXPECT_EQ(window_->new_job(), std::nullopt);
  cancel = false;
  {
    ModalAnswers answers;
    answers.then(wxID_CANCEL);
    EXPECT_EQ(window_->new_job(), std::nullopt);
  }
  EXPECT_EQ(appstate::cfg().settings()->backup_jobs.size(), 2u) << "nothing stored";

  // A name taken by another job (ignoring case) is asked again, prefilled with what was typed.
  ModalAnswers answers;
  answers.then_text("alpha").then(wxID_OK).then([](wxDialog* dialog) {
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    EXPECT_EQ(entry->GetValue(), "alpha");
    entry->SetValue("Photos");
    return static_cast<int>(wxID_OK);
  });
  window_->on_menu_backup_job(std::nullopt);
  ASSERT_EQ(answers.seen().size(), 3u);
  EXPECT_EQ(answers.seen()[0].title, "New backup job");
  EXPECT_EQ(answers.seen()[1].message, "A job named 'Alpha' exists already");
  const fsmap::BackupJobs& jobs = appstate::cfg().settings()->backup_jobs;
  ASSERT_EQ(jobs.size(), 3u);
  std::string id;
  for (const auto& [key, job] : jobs) {
    if (job.name == "Photos") id = key;
  }
  EXPECT_EQ(id.size(), 36u) << "a UUID";
  EXPECT_EQ(jobs.at(id).include_folders.size(), 1u);
  EXPECT_EQ(menu_jobs(), (std::vector<std::string>{"Alpha", "Beta", "Photos"}));
  gui::JobWindow* job = nullptr;
  ASSERT_TRUE(pump_until([&] { return job = gui_testing::find_top<gui::JobWindow>(); }));
  EXPECT_EQ(job->GetTitle(), "Backup Job: Photos");
}

}  // namespace
