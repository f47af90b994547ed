// One installed application, as the discovery found it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tarvo {

// Immutable and shared: the result lists of the discovery, the window's
// version chooser, the completion handlers of the flow and the window's
// record of the last target all hold the same record. Safe to share between
// threads.
class AppInfo {
 public:
  // Made only from all four values.
  AppInfo(std::string bundleID, std::filesystem::path url, std::string displayName,
          std::filesystem::path prefsURL)
      : bundleID_(std::move(bundleID)),
        url_(std::move(url)),
        displayName_(std::move(displayName)),
        prefsURL_(std::move(prefsURL)) {}

  // The catalogue entry under which the application was found (not the
  // identifier read from its own information dictionary).
  const std::string& bundleID() const { return bundleID_; }
  // Location of the application bundle.
  const std::filesystem::path& url() const { return url_; }
  // Name, edition suffix and version in brackets, as shown to the user.
  const std::string& displayName() const { return displayName_; }
  // The application's preferences file inside its container.
  const std::filesystem::path& prefsURL() const { return prefsURL_; }

 private:
  const std::string bundleID_;
  const std::filesystem::path url_;
  const std::string displayName_;
  const std::filesystem::path prefsURL_;
};

using AppInfoRef = std::shared_ptr<const AppInfo>;

}  // namespace tarvo
