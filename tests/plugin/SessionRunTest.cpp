// What the status line and the refusals of typed values tell the user, without a run: a word added
// after a note keeps the note after it, and a refused text is quoted as it was typed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/PerspectiveCamera.h"
#include "plugin/PluginFixture.h"

namespace {

class StatusLineNote : public DialogTest {};

// The line reads word, then note, whichever came first; a later note replaces only the note, a
// later word joins the word, and the user's next action lets the word go.
TEST_F(StatusLineNote, AWordAddedAfterANoteKeepsTheNoteAfterIt) {
  Dialog().ShowStatusNote("Undistorted images written (u).");
  Dialog().ShowStatusWord("The last step cannot be undone.");
  EXPECT_EQ(Show(10010), "The last step cannot be undone. Undistorted images written (u).");
  Dialog().ShowStatusWord("Tracking is in progress: cannot delete.");
  EXPECT_EQ(Show(10010),
            "The last step cannot be undone. Tracking is in progress: cannot delete. "
            "Undistorted images written (u).");
  Dialog().ShowStatusNote("Writing the undistorted images failed.");
  EXPECT_EQ(Show(10010),
            "The last step cannot be undone. Tracking is in progress: cannot delete. "
            "Writing the undistorted images failed.");
  Dialog().ReleaseStatusWord();
  Dialog().ShowStatusNote("");
  EXPECT_EQ(Show(10010), "");
  Dialog().ShowStatusWord("A word.");
  EXPECT_EQ(Show(10010), "A word.");
}

class TypedTextQuoted : public SequenceDialogTest {};

// A text the field cannot read as a number is refused quoting what was typed, not the 0 it reads
// as; the field shows the project's value again.
TEST_F(TypedTextQuoted, ARefusalQuotesWhatWasTyped) {
  Load(3);
  const struct {
    long id;
    const char* label;
  } fields[] = {{10017, "image aspect"},
                {10019, "pixel aspect"},
                {10051, "radial distortion"},
                {10084, "mask opacity"}};
  const char* texts[] = {"1,5", "  2 ", ""};
  for (const auto& f : fields) {
    for (const char* typed : texts) {
      SCOPED_TRACE(std::string(f.label) + " \"" + typed + "\"");
      // The fields open for typing: the custom image aspect, the pixel aspect's override (a
      // refusal shows the project's aspect, whose preset closes the custom field).
      Set(10018, 5);
      Set(10020, 1);
      Dialog().UpdatePixelAspectWidgets();
      const std::string before = Show(f.id);
      const size_t shown = Messages().size();
      ASSERT_TRUE(host::UserSetGadget(Dialog(), f.id, GeData(String(typed))));
      const std::vector<std::string> messages = Messages();
      ASSERT_EQ(messages.size(), shown + 1);
      EXPECT_EQ(messages.back(), std::string("The ") + f.label + " \"" + typed +
                                     "\" was not taken: it is no number.");
      if (f.id != 10084) {
        EXPECT_EQ(Show(f.id), before);
      }
    }
  }
  // A number is given as the file writes it.
  const size_t shown = Messages().size();
  Set(10019, -2.5);
  ASSERT_EQ(Messages().size(), shown + 1);
  EXPECT_EQ(Messages().back(), "The pixel aspect -2.5000000 was not taken: it is not above 0.");
}

}  // namespace
