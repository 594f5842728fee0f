#pragma once

#include <string>

// The names that the remote file objects share with the file class of the
// Flash desktop runtime: event types and file-stream modes.
namespace service::events {

inline const std::string completedEvent = "complete";
inline const std::string ioErrorEvent = "ioError";
inline const std::string fileListEvent = "directoryListing";
inline const std::string selectEvent = "select";
inline const std::string cancelEvent = "cancel";
inline const std::string closeEvent = "close";
inline const std::string selectMultipleEvent = "selectMultiple";
inline const std::string outputProgressEvent = "outputProgress";
inline const std::string progressEvent = "progress";

}  // namespace service::events

namespace service::filesystem::FileMode {

inline const std::string READ = "read";
inline const std::string WRITE = "write";
inline const std::string UPDATE = "update";
inline const std::string APPEND = "append";

}  // namespace service::filesystem::FileMode
