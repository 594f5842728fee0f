#pragma once

#include <string>

#include "FileRMI.h"
#include "SmartPtr.h"

namespace service::filesystem {

// The file system as the application-sharing host asks it for the file
// object of a path. The program declares it but holds no implementation.
class FileSystemRMI {
public:
    virtual ~FileSystemRMI() = default;

    // The file object of the canonical path (no trailing separator); the
    // same object for the same path.
    virtual hx::smart_ptr::Ptr<FileRMI> GetFileObject(const std::string& path) = 0;
};

}  // namespace service::filesystem
