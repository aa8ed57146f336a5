// The flasher dialog as the user first sees it.
#include "harness.h"

#include "app/settings.h"
#include "res/logo.h"
#include "res/resource_paths.h"
#include "ui/FlashDialog.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/scopeguard.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/translation.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The layout class alone, with its handlers overridden to count what reaches them.
class CountingDialog : public FlashDialog
{
public:
    CountingDialog() : FlashDialog(nullptr, wxID_ANY, "Tavix firmware flasher") {}
    int fileClicks = 0;
    int closes = 0;

protected:
    void OnFileClick(wxCommandEvent&) override { ++fileClicks; }
    // The event is neither skipped nor answered with Destroy(), so the dialog outlives Close() and
    // its counters can still be read.
    void OnClose(wxCloseEvent&) override { ++closes; }
};

// Uses the built Russian catalogue while in scope.
class RussianCatalogue
{
public:
    RussianCatalogue()
    {
        // The order matters: the folder and the language must be known before AddCatalog() looks
        // for the file. The folder stays on the search list after this object is gone.
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(CATALOGUE_DIR);
        auto* translations = new wxTranslations;
        translations->SetLanguage("ru");
        loaded = translations->AddCatalog("lang");
        // Set() takes ownership of the object, so there is no delete here; the destructor's
        // Set(nullptr) frees it and leaves the program without translations.
        wxTranslations::Set(translations);
    }
    ~RussianCatalogue() { wxTranslations::Set(nullptr); }
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so the result is kept
    // for the test to check.
    bool loaded = false;
};

struct DialogDeleter
{
    // Windows of the toolkit are ended with Destroy(), not delete. For a dialog it only queues the
    // deletion, so events still under way do not meet a freed object.
    void operator()(wxDialog* dialog) const { dialog->Destroy(); }
};
// The caller must keep the returned pointer for as long as it uses the result of controlsOf():
// those controls belong to the dialog and go with it.
std::unique_ptr<CountingDialog, DialogDeleter> makeDialog()
{
    return std::unique_ptr<CountingDialog, DialogDeleter>(new CountingDialog);
}

} // namespace

TEST(DialogLayout, ControlsInCreationOrderWithTheirTextsAndStyles)
{
    auto dialog = makeDialog();
    // controlsOf() ignores a tenth child, so the count is checked by itself.
    ASSERT_EQ(dialog->GetChildren().size(), 9u);
    const Controls c = controlsOf(*dialog);
    ASSERT_TRUE(c.logo && c.hint && c.file && c.topLine && c.progress && c.log && c.bottomLine &&
                c.footer && c.link)
        << "a control is missing or out of order";

    struct Row
    {
        wxWindow* control;
        wxString text;
        // The style bits that must be set. Others may be set as well, and 0 asks for none.
        long style;
    };
    const Row rows[] = {
        {c.hint, "Click Boot button on printer during flashing!", wxALIGN_CENTRE},
        {c.file, "File...", 0},
        {c.topLine, "", wxLI_HORIZONTAL},
        {c.progress, "", wxGA_HORIZONTAL},
        {c.log, "",
         wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxTE_AUTO_URL | wxBORDER_STATIC |
             wxVSCROLL},
        {c.bottomLine, "", wxLI_HORIZONTAL},
        {c.footer, "(C) 2015 - 2016 Tavix", 0},
        {c.link, "More info", wxHL_DEFAULT_STYLE},
    };
    for (const Row& row : rows)
    {
        // The checks below share their lines between all rows; the class name tells which control
        // failed.
        SCOPED_TRACE(row.control->GetClassInfo()->GetClassName());
        // An empty text means that the row says nothing about the label, not that the label must
        // be empty.
        if (!row.text.empty())
        {
            EXPECT_EQ(row.control->GetLabel(), row.text);
        }
        EXPECT_EQ(row.control->GetWindowStyleFlag() & row.style, row.style);
    }
    EXPECT_EQ(dialog->GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, wxDEFAULT_DIALOG_STYLE);
    EXPECT_FALSE(dialog->GetWindowStyleFlag() & wxRESIZE_BORDER);
    EXPECT_EQ(dialog->GetTitle(), "Tavix firmware flasher");
    EXPECT_EQ(c.link->GetURL(), siteAddress() + "/");
    // Together with the line above this rules out a doubled slash: an address that ended in "/"
    // would give a link ending in "//".
    EXPECT_FALSE(siteAddress().EndsWith("/"));
}

TEST(DialogLayout, SizesAndInitialState)
{
    auto dialog = makeDialog();
    const Controls c = controlsOf(*dialog);
    // Lower bounds, since a layout may give the dialog and the log more room than they ask for.
    // The logo's width of 360 must be exact.
    EXPECT_GE(dialog->GetClientSize().GetWidth(), 500);
    EXPECT_GE(c.log->GetSize().GetWidth(), 450);
    EXPECT_GE(c.log->GetSize().GetHeight(), 125);
    EXPECT_EQ(c.logo->GetSize().GetWidth(), 360);
    EXPECT_TRUE(c.logo->GetBitmap().IsOk()) << "tavix_logo.bmp not found in the working directory";
    EXPECT_EQ(c.progress->GetRange(), 100);
    EXPECT_EQ(c.progress->GetValue(), 0);
    EXPECT_EQ(c.log->GetValue(), "Select file...");
    EXPECT_FALSE(c.log->IsEditable());
}

TEST(DialogLayout, SizerItemsKeepTheirProportionFlagsAndBorder)
{
    auto dialog = makeDialog();
    const Controls c = controlsOf(*dialog);
    struct Row
    {
        wxWindow* control;
        int proportion;
        int flags;
    };
    const Row rows[] = {
        {c.logo, 0, wxALL | wxALIGN_CENTER_HORIZONTAL},
        {c.hint, 0, wxALL | wxALIGN_CENTER_VERTICAL},
        {c.file, 0, wxALL},
        {c.topLine, 0, wxEXPAND | wxALL},
        {c.progress, 0, wxEXPAND | wxALL},
        {c.log, 0, wxEXPAND | wxALL},
        {c.bottomLine, 0, wxEXPAND | wxALL},
        {c.footer, 0, wxALL},
        {c.link, 0, wxALL},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.control->GetClassInfo()->GetClassName());
        // `true` searches the nested sizers too; without it only the direct items of the main
        // sizer would be found.
        wxSizerItem* item = dialog->GetSizer()->GetItem(row.control, true);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetProportion(), row.proportion);
        // Here the whole value is compared, unlike the window styles in the first test: an
        // additional flag fails as much as a missing one.
        EXPECT_EQ(item->GetFlag(), row.flags);
        EXPECT_EQ(item->GetBorder(), 5);
    }
    // The bottom rule sits between the content row and the footer row.
    wxSizer* main = dialog->GetSizer();
    // Asserted, because the items are fetched by index next.
    ASSERT_EQ(main->GetItemCount(), 3u);
    // The cast picks the overload that takes an index; a bare 0 could also be a null window or
    // sizer pointer. Proportion 1 lets the content row take the spare height.
    EXPECT_EQ(main->GetItem(size_t(0))->GetProportion(), 1);
    EXPECT_EQ(main->GetItem(size_t(1))->GetWindow(), c.bottomLine);
    EXPECT_GE(main->GetItem(size_t(0))->GetSizer()->GetMinSize().GetWidth(), 500);
}

TEST(DialogLayout, FontsAndSystemColours)
{
    auto dialog = makeDialog();
    const Controls c = controlsOf(*dialog);
    // The expected size is read from the toolkit, as are the colours below, so the test does not
    // depend on the desktop's font size or theme.
    const int normalSize = wxNORMAL_FONT->GetPointSize();
    EXPECT_EQ(c.hint->GetFont().GetPointSize(), normalSize);
    EXPECT_EQ(c.hint->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(c.link->GetFont().GetPointSize(), normalSize);
    EXPECT_EQ(c.link->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    EXPECT_EQ(c.logo->GetBackgroundColour(), window);
    EXPECT_EQ(c.hint->GetForegroundColour(), text);
    EXPECT_EQ(c.hint->GetBackgroundColour(), face);
    EXPECT_EQ(c.log->GetForegroundColour(), text);
    EXPECT_EQ(c.log->GetBackgroundColour(), face);
}

TEST(DialogLayout, EventsReachTheDerivedHandlersAndAreReleasedWithTheDialog)
{
    auto dialog = makeDialog();
    const Controls c = controlsOf(*dialog);
    // Sent the same way as in clickFileButton(), which cannot be used here because it takes a
    // CustomDialog.
    wxCommandEvent click(wxEVT_BUTTON, c.file->GetId());
    click.SetEventObject(c.file);
    c.file->ProcessWindowEvent(click);
    dialog->Close();
    // Exactly one of each: a handler bound twice would count 2, one that is not bound 0.
    EXPECT_EQ(dialog->fileClicks, 1);
    EXPECT_EQ(dialog->closes, 1);
}

TEST(DialogLayout, TextsAreRussianWithTheCatalogueAndEnglishWithout)
{
    struct Texts
    {
        wxString hint, file, log, footer, link;
    };
    // Each call builds a dialog of its own, so its texts come from the translations in force at
    // that moment. They are returned as strings, which outlast the dialog.
    auto textsOf = [] {
        auto dialog = makeDialog();
        const Controls c = controlsOf(*dialog);
        return Texts{c.hint->GetLabel(), c.file->GetLabel(), c.log->GetValue(),
                     c.footer->GetLabel(), c.link->GetLabel()};
    };
    // Must come before the catalogue is set, or these texts would be Russian too.
    const Texts english = textsOf();
    EXPECT_EQ(english.hint, "Click Boot button on printer during flashing!");
    EXPECT_EQ(english.log, "Select file...");

    // Lives until the end of the test, so the lookups in the last loop use it as well.
    RussianCatalogue russian;
    ASSERT_TRUE(russian.loaded) << "ru/LC_MESSAGES/lang.mo not built under " << CATALOGUE_DIR;
    const Texts translated = textsOf();
    EXPECT_EQ(translated.hint,
              wxString::FromUTF8("Во время прошивки нажмите кнопку Boot на принтере!"));
    EXPECT_EQ(translated.file, wxString::FromUTF8("Файл..."));
    EXPECT_EQ(translated.log, wxString::FromUTF8("Выберите файл..."));
    EXPECT_EQ(translated.link, wxString::FromUTF8("Подробнее"));
    // The footer is expected to stay the same in both languages.
    EXPECT_EQ(translated.footer, english.footer);

    // Every text of a run is in the catalogue too.
    for (const char* id :
         {"Open firmware file", "Flash %s???", "Confirm", "Flashing %s",
          "Process launched (%ld): '%s'", "Process %ld (%s) launched.", "Execution of '%s' failed.",
          "Successfully flashed.", "Finished with err code: %i", "Tavix firmware flasher",
          "The loader is not installed, or it cannot be started: %s. Nothing was written to the "
          "board.",
          "This attempt is recorded in:\n%s", "the loader could not be started: %s",
          "The loader command is kept in the setting DefaultFlashCommand2 of the file %s.",
          "For a board with a DFU bootloader, a loader comes with this program. To use it, close "
          "this program, run this command in a terminal and start the program again:",
          "The loader command is kept in the setting DefaultFlashCommand2, a string value of the "
          "registry key %s."})
    {
        // wxGetTranslation() returns the text it was given when the catalogue has no entry, so a
        // difference proves there is one. A translation spelled like the original would be
        // reported as missing.
        EXPECT_NE(wxGetTranslation(id), wxString(id)) << id;
    }
}

TEST(DialogLayout, ALogoFoundNowhereKeepsItsPlaceAndOneWarningNamesTheFolders)
{
    // Started in an empty folder: neither there nor beside the test program
    // nor in an installed data folder is there a logo.
    const wxString cwd = wxFileName::GetCwd();
    // Looked up before the folder changes: this is the logo to put back for the other tests.
    const wxBitmapBundle found = findLogo();
    ASSERT_TRUE(wxSetWorkingDirectory(scratchDir()));
    // Cleared after the first lookup, so nothing logged up to here counts towards the one warning
    // expected below.
    capturedLog().records.clear();
    {
        // Looked up there, as start-up does; the other tests' logo after.
        FlashDialog::SetLogo(findLogo());
        // The logo is shared by all dialogs of the class, so it is put back however this block is
        // left. Being declared before the dialog, the guard runs after the dialog has been given
        // up.
        wxON_BLOCK_EXIT1(FlashDialog::SetLogo, found);
        auto dialog = makeDialog();
        EXPECT_FALSE(controlsOf(*dialog).logo->GetBitmap().IsOk());
        EXPECT_EQ(controlsOf(*dialog).logo->GetSize().GetWidth(), 360);
    }
    // Put back before the assertions: a failed ASSERT leaves the test at once, and the tests after
    // it would run in the scratch folder.
    wxSetWorkingDirectory(cwd);
    // The count also shows that building the dialog adds no second warning, and it must hold
    // before the first record is read.
    ASSERT_EQ(capturedLog().records.size(), 1u);
    const CapturedRecord& warning = capturedLog().records[0];
    EXPECT_EQ(warning.level, wxLOG_Warning);
    EXPECT_TRUE(warning.text.StartsWith("The logo \"tavix_logo.bmp\" was found in none of"))
        << warning.text;
    // The line break in front makes the folder start a line: "/data" is not taken as found in
    // "/usr/data".
    for (const wxString& folder : resourceFolders())
        EXPECT_TRUE(warning.text.Contains("\n" + folder)) << folder;
}

TEST(DialogLayout, TheDialogCarriesTheApplicationIconIn16And32Pixels)
{
    // Takes the real dialog rather than makeDialog(), which builds the layout class alone.
    runDialog([](CustomDialog& d) {
        const wxIconBundle icons = d.GetIcons();
        // An exact size is asked for because a bundle could otherwise answer with an icon of
        // another size.
        for (int size : {16, 32})
            EXPECT_TRUE(icons.GetIconOfExactSize(size).IsOk()) << size << " px";
    });
}

namespace
{
bool samePixels(const wxBitmap& bitmap, const wxString& file)
{
    const wxImage shown = bitmap.ConvertToImage();
    const wxImage drawn(file, wxBITMAP_TYPE_BMP);
    // The order of the checks matters: both images must be valid and equal in size before memcmp()
    // reads them. At 3 bytes a pixel, a 720 x 180 picture is 388800 bytes. Transparency is not
    // compared, since wxImage keeps it apart from these bytes.
    return shown.IsOk() && drawn.IsOk() && shown.GetSize() == drawn.GetSize() &&
           memcmp(shown.GetData(), drawn.GetData(),
                  size_t(drawn.GetWidth()) * drawn.GetHeight() * 3) == 0;
}
} // namespace

TEST(DialogLayout, TheLogoBundleTakesTheSharpDrawingFromBesideTheFirstWhenItFits)
{
    const wxString built = wxFileName::GetCwd() + "/";
    const wxString normal = built + "tavix_logo.bmp";
    const wxString doubled = built + "tavix_logo@2x.bmp";
    // SameAs() compares the files the two names stand for, so a different spelling of the same
    // path is accepted.
    ASSERT_TRUE(wxFileName(doubleDensityPath(normal)).SameAs(wxFileName(doubled)))
        << doubleDensityPath(normal);
    // What lies beside the first drawing, and which file a 720 x 180
    // bitmap must then be, pixel for pixel (none: the first, enlarged).
    const struct
    {
        // The third case puts the 360 x 90 drawing under the @2x name, where one of 720 x 180
        // belongs; it must be passed over.
        const char* what;
        wxString besideIt;
        bool sharp;
    } cases[] = {
        {"both drawings", doubled, true},
        {"the first alone", wxString(), false},
        {"a second drawing of the wrong size", normal, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the second drawing of the case before is not lying there.
        const wxString dir = scratchDir();
        ASSERT_TRUE(wxCopyFile(normal, dir + "/tavix_logo.bmp"));
        if (!c.besideIt.empty())
        {
            ASSERT_TRUE(wxCopyFile(c.besideIt, dir + "/tavix_logo@2x.bmp"));
        }
        capturedLog().records.clear();
        const wxBitmapBundle logo = logoBundle(dir + "/tavix_logo.bmp");
        ASSERT_TRUE(logo.IsOk());
        EXPECT_EQ(logo.GetDefaultSize(), wxSize(360, 90));
        EXPECT_EQ(logo.GetPreferredBitmapSizeAtScale(1), wxSize(360, 90));
        // Twice 360 x 90, expected in all three cases, also when only the first drawing can be
        // used.
        EXPECT_EQ(logo.GetPreferredBitmapSizeAtScale(2), wxSize(720, 180));
        EXPECT_TRUE(samePixels(logo.GetBitmap(wxSize(360, 90)), normal));
        const wxBitmap large = logo.GetBitmap(wxSize(720, 180));
        EXPECT_EQ(large.GetSize(), wxSize(720, 180));
        // Checked in both directions: without a fitting second drawing the large bitmap must
        // differ from it, which shows that it was enlarged from the first.
        EXPECT_EQ(samePixels(large, doubled), c.sharp);
        // A drawing that is absent or has the wrong size must not be logged. The message after <<
        // is evaluated only on failure, when there is a first record to read.
        EXPECT_TRUE(capturedLog().records.empty()) << capturedLog().records[0].text;
    }
}
#ifdef __WXMSW__
TEST(DialogLayout, MovedToAScreenOfTwiceTheScaleEverySizeGivenInPixelsDoubles)
{
    // What Windows' WM_DPICHANGED makes the toolkit do, from 100 % to 200 %.
    auto dialog = makeDialog();
    const Controls c = controlsOf(*dialog);
    // The sizes expected below are double those at 96 DPI, so a screen at another scale would make
    // them wrong.
    ASSERT_EQ(dialog->GetDPI(), wxSize(96, 96)) << "the test expects a screen at 100 %";
    // From 96 to 192 is a factor of 2: the log's 450 x 125 becomes 900 x 250, the logo's width 360
    // becomes 720, the border 5 becomes 10 and the content row's 500 becomes 1000.
    dialog->MSWUpdateOnDPIChange(wxSize(96, 96), wxSize(192, 192));
    dialog->Layout();
    EXPECT_EQ(c.log->GetMinSize(), wxSize(900, 250));
    EXPECT_EQ(c.logo->GetMinSize().GetWidth(), 720);
    EXPECT_EQ(dialog->GetSizer()->GetItem(c.log, true)->GetBorder(), 10);
    EXPECT_EQ(dialog->GetSizer()->GetItem(size_t(0))->GetSizer()->GetMinSize().GetWidth(), 1000);
}
#endif
