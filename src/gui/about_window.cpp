/*
 * Builds a small HTML page from the application's name, version, website and credits, and shows it
 * in a modal dialog. The dialog's constructor loads the page, measures it to set its own height,
 * and hands clicked links to the desktop instead of following them in the view.
 */
#include "gui/about_window.h"

#include <wx/html/htmlwin.h>
#include <wx/wx.h>

#include "boot/metadata.h"
#include "gui/desktop_open.h"
#include "gui/wx_util.h"
#include "vesk/app/app.h"
#include "vesk/format.h"

namespace gui {

namespace {

using vesk::format;

constexpr int kMargin = 8;
// The view's width; its height follows the page.
constexpr int kViewWidth = 420;

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again: "a<b" becomes "a&lt;b". Double quotes are covered because the website also goes
// into a quoted href attribute.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every "(c)" (either case) as the copyright sign.
std::string with_copyright_sign(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // Near the end of the text compare() sees fewer than three characters and can't match, so a
    // trailing "(c" is copied as it is. The replacement is the sign's two UTF-8 bytes.
    if (text.compare(at, 3, "(c)") == 0 || text.compare(at, 3, "(C)") == 0) {
      out += "\xc2\xa9";
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace

std::string about_html() {
  auto app = vesk::app::App::get();
  // The version text is "<number> <revision>" ("1.1 r3448"); a development build has no revision.
  std::string number = app->version();
  std::string revision;
  // For "1.1 r3448" the space is at 3: the revision is copied out as "r3448" before the cut leaves
  // "1.1". Without a space the revision stays empty and its clause is dropped.
  if (size_t space = number.find(' '); space != std::string::npos) {
    revision = number.substr(space + 1);
    number.resize(space);
  }
  std::string html =
      format("<html><body><h3>%s</h3><p>Version %s", escape_html(app->name()), escape_html(number));
  if (!revision.empty()) html += format(", revision %s", escape_html(revision));
  html += "<br>";
  if (!app->website().empty()) {
    html +=
        format("<a href=\"%s\">%s</a>", escape_html(app->website()), escape_html(app->website()));
  }
  // The credits go in unescaped, so they are read as HTML and a literal "&" or "<" in them has to
  // be written as an entity.
  html += format("</p><p>%s</p><p>%s</p></body></html>",
                 escape_html(with_copyright_sign(boot::kCopyright)), boot::kCredits);
  return html;
}

AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wx_text(format("About %s", vesk::app::App::get()->name())),
               wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
  view_ = toolkit_owned<wxHtmlWindow>(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxHW_SCROLLBAR_AUTO | wxBORDER_NONE);
  view_->SetPage(wx_text(about_html()));
  // As high as the page is at the view's width, so that nothing needs scrolling.
  const int width = FromDIP(kViewWidth);
  // The height is known only once the page is set and laid out at a given width, so this order
  // matters.
  wxHtmlContainerCell* page = view_->GetInternalRepresentation();
  page->Layout(width);
  view_->SetMinSize(wxSize(width, page->GetHeight() + FromDIP(kMargin)));
  view_->Bind(wxEVT_HTML_LINK_CLICKED, [this](wxHtmlLinkEvent& event) {
    // A box about a failure goes over the main window: this dialog may be gone by then.
    wxWindow* owner = GetParent() ? GetParent() : this;
    open_on_desktop(owner, event.GetLinkInfo().GetHref().utf8_string(), "the link");
  });

  ok_ = toolkit_owned<wxButton>(this, wxID_OK, "OK");
  auto* buttons = toolkit_owned<wxStdDialogButtonSizer>();
  buttons->SetAffirmativeButton(ok_);
  buttons->Realize();

  auto* sizer = toolkit_owned<wxBoxSizer>(wxVERTICAL);
  sizer->Add(view_, wxSizerFlags(1).Expand().Border(wxALL, kMargin));
  sizer->Add(buttons, wxSizerFlags().Right().Border(wxLEFT | wxRIGHT | wxBOTTOM, kMargin));
  // Fitting uses the view's minimum size set above, and centring comes later because it needs the
  // final size.
  SetSizerAndFit(sizer);
  ok_->SetDefault();
  ok_->SetFocus();
  CentreOnParent();
}

void show_about_dlg(wxWindow* parent) {
  AboutDialog dialog(parent);
  dialog.ShowModal();
}

}  // namespace gui
