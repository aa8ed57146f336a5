// The dialog with a catalogue whose format texts read other arguments than
// the English ones, as anyone can put in the working folder: each of those
// texts is English, the other texts stay translated.
#include "expect_dialogs.h"
#include "harness.h"
#include "support/one_catalogue.h"

#include "firmware/firmware_drop.h"

#include <wx/filename.h>
#include <wx/testing.h>

#include <gtest/gtest.h>

namespace
{

// One test takes the dialog through a failing run twice, once with each catalogue, and compares
// the confirmation, the result line and the error box with the texts expected for it. The fixture
// points the command at a scripted fake loader and empties the captured log. Each pass then loads
// its catalogue, sets the script and drops a file, in that order. The confirmation is noted while
// the dialog runs and compared after it has closed.
class CatalogueCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = scratchDir();
        useCommandTemplate(fakeTemplate());
        capturedLog().records.clear();
    }
    // The environment belongs to the process, so a script left there would outlive this fixture
    // and reach later tests.
    void TearDown() override { wxUnsetEnv("FAKE_LOADER_SCRIPT"); }

    // Takes the first record at error level. The "(none)" makes a box that never came fail the
    // comparison with a readable text.
    wxString errorBox() const
    {
        for (const CapturedRecord& r : capturedLog().records)
        {
            if (r.level == wxLOG_Error)
                return r.text;
        }
        return "(none)";
    }

    wxString dir;
};

} // namespace

TEST_F(CatalogueCheck, ADroppedFileIsConfirmedRunAndReportedWithTheEnglishFormatTexts)
{
    const wxString path = makeFile(dir, "firmware.hex");
    const struct
    {
        const char* what;
        wxString catalogue;
        const char* confirmation; // for the file's path
        const char* result;
        const char* errorStart; // for how the loader ended
        const char* ending;
    } cases[] = {
        {"other placeholders", BROKEN_FORMATS_CATALOGUE, "Flash %s???", "Finished with err code: 3",
         "The loader ended with an error: %s.\n\nThe last lines it wrote:\nlast words\n",
         "exited with status 3"},
        {"the program's own", CATALOGUE_DIR "/ru/LC_MESSAGES/lang.mo", "Прошить %s???",
         "Завершено с кодом ошибки: 3",
         "Загрузчик завершился с ошибкой: %s.\n\nПоследние строки его вывода:\nlast words\n",
         "завершился с кодом 3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CheckedCatalogue catalogue(c.catalogue);
        ASSERT_TRUE(catalogue.loaded);
        setLoaderScript("out last words\\n\nexit 3");
        capturedLog().records.clear();
        ConfirmationSeen confirmation;
        runDialog([&](CustomDialog& d) {
            auto* target = dynamic_cast<FirmwareDropTarget*>(d.GetDropTarget());
            ASSERT_NE(target, nullptr);
            wxTEST_DIALOG(target->OnDropFiles(5, 5, wxArrayString(1, &path)),
                          ExpectConfirmation(wxID_OK, &confirmation), ExpectNoDialog().Optional());
            ASSERT_TRUE(finishes(d));
            EXPECT_EQ(logOf(d), wxString::FromUTF8(c.result));
        });
        EXPECT_EQ(confirmation.message, wxString::Format(wxString::FromUTF8(c.confirmation), path));
        // A text without placeholders keeps its translation.
        EXPECT_EQ(confirmation.caption, wxString::FromUTF8("Подтверждение"));
        // Only the start is compared, because the box ends with the path of the run's record,
        // which differs from run to run. The ending is filled in first: status 3 gives "The loader
        // ended with an error: exited with status 3."
        EXPECT_TRUE(errorBox().StartsWith(
            wxString::Format(wxString::FromUTF8(c.errorStart), wxString::FromUTF8(c.ending))))
            << errorBox();
    }
}
