#include "gui/schedule_dialog.h"

#include <wx/spinctrl.h>
#include <wx/wx.h>

#include <iterator>
#include <string>

#include "gui/wx_util.h"

namespace gui {

namespace {

constexpr const char* kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int kBorder = 8;

// The choice offered for "Every N hours" when the schedule is of another kind.
constexpr int kDefaultEveryHours = 6;

int hours_index(int every_hours) {
  for (size_t i = 0; i < std::size(scheduler::kEveryHoursChoices); ++i) {
    if (scheduler::kEveryHoursChoices[i] == every_hours) return static_cast<int>(i);
  }
  return every_hours == kDefaultEveryHours ? 0 : hours_index(kDefaultEveryHours);
}

}  // namespace

ScheduleDialog::ScheduleDialog(wxWindow* parent, const scheduler::Schedule& current)
    : wxDialog(parent, wxID_ANY, "Edit Schedule") {
  auto* column = toolkit_owned<wxBoxSizer>(wxVERTICAL);

  daily_ = toolkit_owned<wxRadioButton>(this, wxID_ANY, "Every day", wxDefaultPosition,
                                        wxDefaultSize, wxRB_GROUP);
  column->Add(daily_, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);

  weekly_ = toolkit_owned<wxRadioButton>(this, wxID_ANY, "On these days:");
  column->Add(weekly_, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
  auto* days = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  for (int i = 0; i < 7; ++i) {
    days_[i] = toolkit_owned<wxCheckBox>(this, wxID_ANY, kDayNames[i]);
    days->Add(days_[i], 0, wxRIGHT, 6);
  }
  column->Add(days, 0, wxLEFT | wxTOP, kBorder * 3);

  auto* every_row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  every_ = toolkit_owned<wxRadioButton>(this, wxID_ANY, "Every");
  wxArrayString hour_choices;
  for (int hours : scheduler::kEveryHoursChoices) hour_choices.Add(wxString::Format("%d", hours));
  hours_ = toolkit_owned<wxChoice>(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, hour_choices);
  every_row->Add(every_, 0, wxALIGN_CENTER_VERTICAL);
  every_row->Add(hours_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
  every_row->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, "hours"), 0, wxALIGN_CENTER_VERTICAL);
  column->Add(every_row, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);

  // Hours and minutes of the day in two fields: the same on every locale (no AM/PM).
  auto* time_row = toolkit_owned<wxBoxSizer>(wxHORIZONTAL);
  hour_ = toolkit_owned<wxSpinCtrl>(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS | wxSP_WRAP, 0, 23, 17);
  minute_ = toolkit_owned<wxSpinCtrl>(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, wxSP_ARROW_KEYS | wxSP_WRAP, 0, 59, 0);
  time_row->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, "At:"), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  time_row->Add(hour_, 0, wxALIGN_CENTER_VERTICAL);
  time_row->Add(toolkit_owned<wxStaticText>(this, wxID_ANY, ":"), 0,
                wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
  time_row->Add(minute_, 0, wxALIGN_CENTER_VERTICAL);
  column->Add(time_row, 0, wxALL, kBorder);

  wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
  ok_ = static_cast<wxButton*>(FindWindow(wxID_OK));
  column->Add(buttons, 0, wxEXPAND | wxALL, kBorder);
  SetSizerAndFit(column);

  for (wxRadioButton* radio : {daily_, weekly_, every_}) {
    radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { update(); });
  }
  for (wxCheckBox* box : days_) box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { update(); });
  set_schedule(current);
  CentreOnParent();
}

scheduler::Schedule ScheduleDialog::schedule() const {
  if (every_->GetValue()) {
    const int index = hours_->GetSelection();
    return scheduler::Schedule::every(
        scheduler::kEveryHoursChoices[index < 0 ? 0 : static_cast<size_t>(index)]);
  }
  if (weekly_->GetValue()) {
    unsigned weekdays = 0;
    for (int i = 0; i < 7; ++i) {
      if (days_[i]->GetValue()) weekdays |= 1u << i;
    }
    return scheduler::Schedule::weekly(weekdays, hour_->GetValue(), minute_->GetValue());
  }
  return scheduler::Schedule::daily(hour_->GetValue(), minute_->GetValue());
}

void ScheduleDialog::set_schedule(const scheduler::Schedule& schedule) {
  using scheduler::ScheduleKind;
  daily_->SetValue(schedule.kind == ScheduleKind::kDaily);
  weekly_->SetValue(schedule.kind == ScheduleKind::kWeekly);
  every_->SetValue(schedule.kind == ScheduleKind::kEveryHours);
  for (int i = 0; i < 7; ++i) days_[i]->SetValue((schedule.weekdays >> i) & 1u);
  hours_->SetSelection(hours_index(schedule.every_hours));
  // Every N hours counts from midnight: the time fields keep what they showed (17:00 at first).
  if (schedule.kind != ScheduleKind::kEveryHours) {
    hour_->SetValue(schedule.hour);
    minute_->SetValue(schedule.minute);
  }
  update();
}

void ScheduleDialog::update() {
  const bool weekly = weekly_->GetValue();
  const bool every = every_->GetValue();
  for (wxCheckBox* box : days_) box->Enable(weekly);
  hours_->Enable(every);
  hour_->Enable(!every);
  minute_->Enable(!every);
  bool any_day = false;
  for (wxCheckBox* box : days_) any_day = any_day || box->GetValue();
  ok_->Enable(!weekly || any_day);
}

}  // namespace gui
