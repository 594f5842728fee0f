#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "io/Path.h"

namespace service_layer {

// Where one downloaded file goes: a directory below the one the user chose,
// reached without following links, and a temporary file there that takes
// the final name only when the content is complete and the name is still
// free. The temporary file has no name where the file system allows, so a
// process killed mid-download leaves nothing; elsewhere it is named
// ".hxpart-PID-N", and those of processes that ended can be removed when a
// later download begins in their directory. The directory the user
// chose is taken as it is; everything below it comes from the peer and is
// confined to it.
// Used by one thread at a time (the download's, under its client's lock).
class FileTransferTarget {
public:
    FileTransferTarget() = default;
    // An uncommitted temporary file is removed.
    ~FileTransferTarget();
    FileTransferTarget(const FileTransferTarget&) = delete;
    FileTransferTarget& operator=(const FileTransferTarget&) = delete;

    // A name that stays one entry of its directory and shows as itself: not
    // empty, not "." or "..", without a separator and without a control
    // character (C0, DEL or C1: listed in a terminal, "ESC ] 0 ;" retitles
    // it and other escapes rewrite the screen).
    static bool IsPlainName(const std::string& name) { return NameFault(name) == nullptr; }
    // Why a name is not plain, or null when it is.
    static const char* NameFault(const std::string& name);
    // The peer's directory path as relative components: the root, "." and
    // ".." components are left out. False, with components empty, when
    // another component is not a plain name.
    static bool RelativeComponents(const hx::io::Path& path, std::vector<std::string>& components);
    // report.pdf -> report-1.pdf, v-7.txt -> v-8.txt, data.tar.gz -> data.tar-1.gz.
    static std::string NextFreeName(const std::string& name);

    // Creates the chosen directory when missing, then enters (and creates)
    // each component below it, never through a link. 0 or the system's
    // error number.
    hx::ErrorID Enter(const hx::io::Path& chosen, const std::vector<std::string>& below);
    // The entered directory's text, ending with a separator.
    const std::string& DirectoryText() const { return mDirectoryText; }
    // The entered directory's device and inode numbers; false before Enter.
    bool DirectoryIdentity(uint64_t& device, uint64_t& inode) const;
    // Removes the named temporary files that processes of this user left
    // in the entered directory and that ended: plain files only.
    void RemoveEndedPartials() const;
    // Whether anything, a dangling link too, has this name in the directory.
    bool Exists(const std::string& name) const;
    // A new empty file readable by the owner only, in the entered
    // directory; its descriptor (the caller owns it) or -1 with errno set.
    int CreateTemporary();
    // Whether the temporary file has no name.
    bool IsUnnamed() const { return mUnnamed >= 0; }
    // For tests: temporary files named, as on a file system without
    // unnamed files.
    static void SetUnnamedTemporaries(bool allowed);
    // Whether name is a temporary file's, and whose.
    static bool IsTemporaryName(const std::string& name, long& pid);
    // Gives the temporary file name, or the next free name after it when
    // something took name meanwhile; name becomes the one used. NoError,
    // dl_PathNameToLong when no free name is shorter than maxPath, or
    // hx_CouldNotWriteFile (the temporary file is removed then).
    hx::ErrorID Commit(std::string& name, size_t maxPath);
    // Removes the temporary file, if any.
    void Discard();

private:
    // An unnamed file in the directory, or -1 (errno set) when the file
    // system makes none.
    int CreateUnnamed();
    // Gives the unnamed file the name; 0 or -1 with errno set.
    int LinkUnnamed(const std::string& name) const;

    int mDirectory = -1;
    std::string mDirectoryText;
    // The named temporary file, or empty.
    std::string mTemporary;
    // A descriptor of the unnamed temporary file, kept to name it, or -1.
    int mUnnamed = -1;
};

}  // namespace service_layer
