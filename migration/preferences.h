// The preferences step: the source application's preferences domain, exported
// with the preferences tool and imported into the target application's domain,
// with the OCR language list filtered for the target's basic edition.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "migration/step_context.h"
#include "platform/platform.h"
#include "plist/plist.h"

namespace tarvo {

// Lines this step writes to the log (base/text.h).
inline constexpr std::string_view exportFailedText =
    "Failed to export defaults from source application";
// The error's description.
inline constexpr std::string_view copyDefaultsExceptionText = "Exception in copyDefaults: {}";
// The cause of a failed tool run that said nothing: its exit status.
inline constexpr std::string_view toolExitedText = "the preferences tool exited with status {}";

// The "languageEnum" values of the OCR languages the basic edition lacks.
inline constexpr int basicEditionMissingOCRLanguages[] = {119, 120, 121, 122};

// Runs `defaultsTool` with "export", `sourceBundleID` and a temporary file,
// rewrites that file as a binary property list when its root is a dictionary
// (filtered through filterOCRLanguages when the target is a basic edition),
// then runs the tool with "import", `targetBundleID` and the same file.
//
// True when both runs exited with status 0 and everything between succeeded;
// false otherwise. A non-zero export status logs "Failed to export defaults
// from source application"; any other error on the way (the temporary
// folder, starting either run, reading, parsing, writing the file) logs
// "Exception in copyDefaults: " and its description; a non-zero import status
// logs nothing.
//
// The temporary file holds all of the user's preferences, so it is made in a
// private folder of this call's own (FileSystem::makePrivateFolder: made with
// mkdtemp, mode 0700, held by descriptor), under a new random name each call,
// kept readable by the user alone, and removed with the folder before the
// step returns, on every outcome; what a call killed part-way leaves there is
// removed by a later call. The tool is handed only paths inside that folder,
// and only while the folder is still in its place.
//
// Synchronous: blocks on each tool run, with no time limit.
//
// The export only reads the user's preferences (RunEffect::readsOnly); the
// import changes them. Once the import has succeeded, the observer hears the
// keys it set (every key of the exported dictionary) and the OCR entries
// dropped for a basic target; after a failure it hears nothing.
//
// On false, `cause` (when given) receives why: the system's reason, or the
// tool's own last line on its standard error (shown escaped, base/text.h),
// which is taken in and never reaches the user's terminal raw.
bool copyDefaults(const StepContext& context, const std::filesystem::path& defaultsTool,
                  const std::string& sourceBundleID, const std::string& targetBundleID,
                  std::string* cause = nullptr);

// `preferences` with the "ocrLanguages" list rebuilt without the entries whose
// "languageEnum" is a number (an integer, or a real of exactly that value)
// equal to one of basicEditionMissingOCRLanguages. Every other entry stays, in
// order. Unchanged when there is no "ocrLanguages" or its value is not a list
// of dictionaries; otherwise the list is set back even when nothing was
// dropped or it was empty.
plist::Dictionary filterOCRLanguages(plist::Dictionary preferences);

// A new random (version 4) UUID in upper-case standard form, 36 characters
// ("XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX"), from the system's random source.
// Returns an Error when the random source fails.
Result<std::string> newUUIDString();

}  // namespace tarvo
