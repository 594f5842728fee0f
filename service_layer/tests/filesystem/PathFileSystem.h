#pragma once

// A file system for tests, fuzz targets and benchmarks: one file object per
// path, made on the thread that first asks (the file worker, for the
// objects' own requests), and one icon object per icon, with notes of what
// it was told.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/IconRMI.h"
#include "io/Icon.h"

namespace file_object_test {

// Any thread: one lock guards the maps and the notes. Recursive: a new
// object asks for its parent while it is made.
class PathFileSystem : public service::filesystem::FileSystemRMI {
public:
    using FilePtr = hx::smart_ptr::Ptr<service::filesystem::FileRMI>;
    using IconPtr = hx::smart_ptr::Ptr<service::filesystem::IconRMI>;

    FilePtr GetChildObject(const std::string& path) override
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        ++mChildAsks;
        return Find(path);
    }
    FilePtr GetFileObject(const std::string& path) override
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return Find(path);
    }
    IconPtr GetIconObject(const hx::smart_ptr::Ptr<hx::io::Icon>& icon) override
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        IconPtr& object = mIcons[icon.get()];
        if (!object) {
            object = new service::filesystem::IconRMI(icon);
        }
        return object;
    }
    void OnIconChanged(IconPtr& icon) override
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mIconChanges.push_back(icon.get());
    }
    // The object moves to its new path in the map.
    void OnPathChanged(const std::string& path, service::filesystem::FileRMI* file) override
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mPathChanges.push_back(path);
        for (auto it = mFiles.begin(); it != mFiles.end(); ++it) {
            if (it->second.get() == file) {
                FilePtr held = it->second;
                mFiles.erase(it);
                mFiles[path] = held;
                break;
            }
        }
    }
    // A new object for path from now on.
    void Forget(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mFiles.erase(path);
    }
    // Lets every object go; the caller has let the workers run dry. Parents
    // are let go first: objects moved onto each other's paths may hold each
    // other as parents.
    void Forget()
    {
        std::map<std::string, FilePtr> files;
        std::map<const hx::io::Icon*, IconPtr> icons;
        {
            std::lock_guard<std::recursive_mutex> guard(mLock);
            files.swap(mFiles);
            icons.swap(mIcons);
            mIconChanges.clear();
        }
        for (auto& [path, file] : files) {
            FilePtr none;
            file->UpdateParent(none);
        }
    }
    size_t ChildAsks()
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mChildAsks;
    }
    std::vector<const service::filesystem::IconRMI*> IconChanges()
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mIconChanges;
    }
    std::vector<std::string> PathChanges()
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mPathChanges;
    }

private:
    FilePtr Find(const std::string& path)
    {
        FilePtr& file = mFiles[path];
        if (!file) {
            file = new service::filesystem::FileRMI(path, this);
        }
        return file;
    }

    std::recursive_mutex mLock;
    std::map<std::string, FilePtr> mFiles;
    std::map<const hx::io::Icon*, IconPtr> mIcons;
    std::vector<const service::filesystem::IconRMI*> mIconChanges;
    std::vector<std::string> mPathChanges;
    size_t mChildAsks = 0;
};

}  // namespace file_object_test
