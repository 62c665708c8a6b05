// What went wrong in an install, as far as a front end that sorts failures needs to know:
// the window shows every failure's message alike, the deployment program turns each kind
// into its exit code. Portable, so that those rules are tested natively too.
#pragma once

namespace ardvane {

enum class Failure {
    Other,
    ArchiveDamaged,      // the archive cannot be read, fails its checks or names a file it must not
    NotWritable,         // the folder or a file in it cannot be written (rights, read-only, write-protected)
    NoRoom,              // not enough free space on the volume
    InUse,               // a file of the installation is held open by a program
    FolderBusy,          // another updater or deployment is working on the same folder
    ForeignJournal,      // a file under the journal's name that this extractor did not write
    RollbackIncomplete,  // a failed run could not put every earlier file back (see the message)
    RestartPending,      // the folder's new files wait for the next restart of Windows, as an earlier run scheduled
};

}  // namespace ardvane
