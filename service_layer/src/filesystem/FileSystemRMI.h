#pragma once

#include <string>

#include "FileRMI.h"
#include "IconRMI.h"
#include "SmartPtr.h"
#include "io/Icon.h"

namespace service::filesystem {

// The file-system service that owns file objects: it hands out the file
// object of a path and the icon object of an icon, and hears of changed
// paths and icons. The program declares it but holds no implementation.
// File objects call it on the file worker, the icon calls on the icon worker.
class FileSystemRMI {
public:
    virtual ~FileSystemRMI() = default;

    // The file object of a directory entry's full path.
    virtual hx::smart_ptr::Ptr<FileRMI> GetChildObject(const std::string& path) = 0;
    // The file object of the canonical path (no trailing separator); the
    // same object for the same path.
    virtual hx::smart_ptr::Ptr<FileRMI> GetFileObject(const std::string& path) = 0;
    virtual hx::smart_ptr::Ptr<IconRMI> GetIconObject(const hx::smart_ptr::Ptr<hx::io::Icon>& icon) = 0;
    // Called once with the old and once with the new icon of a file object.
    virtual void OnIconChanged(hx::smart_ptr::Ptr<IconRMI>& icon) = 0;
    // Called before file changes its path to path.
    virtual void OnPathChanged(const std::string& path, FileRMI* file) = 0;
};

}  // namespace service::filesystem
