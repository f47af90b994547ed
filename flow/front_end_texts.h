// The sentences both front ends show, written once: the window looks each
// up in its translation tables (app/localized.h), tarvo-migrate fills it in
// with formatted (base/text.h) through formatOf.
//
// Each is keyed as the window's tables key it: its English wording with "%@"
// where the value goes, in the window's one translation context, with a note
// for translators. lupdate reads frontEndText as QT_TRANSLATE_NOOP3
// (app/CMakeLists.txt), so a new sentence here reaches the tables as the
// window's own texts do.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

struct FrontEndText {
  const char* key;      // the English text, "%@" for the value
  const char* comment;  // the note for translators
};

// The context is the window's translation context, for lupdate only.
constexpr FrontEndText frontEndText(const char* /*context*/, const char* key, const char* comment) {
  return {key, comment};
}

// The informative texts of the not-installed and quit alerts: the product
// name, or the target's display name.
inline constexpr FrontEndText notInstalledAlertText = frontEndText(
    "Tarvo_Migration_Assistant",
    "%@ is not installed. Please check the application is installed before trying again.",
    "Alert message");
inline constexpr FrontEndText alreadyRunningAlertText = frontEndText(
    "Tarvo_Migration_Assistant",
    "It appears that %@ is already running. Please quit it and try again.", "Alert message");

// `text` as formatted takes it: "{}" for each "%@".
inline std::string formatOf(const FrontEndText& text) {
  std::string format(text.key);
  for (std::size_t at = format.find("%@"); at != std::string::npos; at = format.find("%@", at)) {
    format.replace(at, 2, "{}");
  }
  return format;
}

}  // namespace tarvo
