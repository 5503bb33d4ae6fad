// The small dialog that sets when a job's scheduled run happens: every day at a time, on chosen
// weekdays at a time, or every N hours. It edits a Schedule only; storing it is the caller's.
#pragma once

#include <wx/dialog.h>

#include <array>

#include "scheduler/schedule.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSpinCtrl;

namespace gui {

class ScheduleDialog : public wxDialog {
 public:
  ScheduleDialog(wxWindow* parent, const scheduler::Schedule& current);

  // The schedule the controls show; valid whenever OK is enabled.
  scheduler::Schedule schedule() const;
  // Sets every control from `schedule` (what the window shows when it opens).
  void set_schedule(const scheduler::Schedule& schedule);

  wxRadioButton* daily() const { return daily_; }
  wxRadioButton* weekly() const { return weekly_; }
  wxRadioButton* every() const { return every_; }
  // Monday first.
  wxCheckBox* day(int index) const { return days_[index]; }
  wxChoice* hours() const { return hours_; }
  wxSpinCtrl* hour() const { return hour_; }
  wxSpinCtrl* minute() const { return minute_; }
  wxButton* ok_button() const { return ok_; }

  // Enables what the chosen kind uses, and OK unless no weekday is ticked for "On these days".
  void update();

 private:
  wxRadioButton* daily_ = nullptr;
  wxRadioButton* weekly_ = nullptr;
  wxRadioButton* every_ = nullptr;
  std::array<wxCheckBox*, 7> days_{};
  wxChoice* hours_ = nullptr;
  wxSpinCtrl* hour_ = nullptr;
  wxSpinCtrl* minute_ = nullptr;
  wxButton* ok_ = nullptr;
};

}  // namespace gui
