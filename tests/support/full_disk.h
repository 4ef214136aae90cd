// A disk that a test can fill, for SQLite: a VFS that passes every call to
// the system's own ("unix") and, while the disk is full, refuses what needs
// more room as a full file system does: a write answers SQLITE_FULL (what
// SQLite makes of ENOSPC), and growing the shared-memory file of a WAL
// database (xShmMap asked to extend it) answers SQLITE_IOERR_SHMSIZE with
// the system error ENOSPC. Reads, locks and everything else go on.
//
//   FullDisk disk;          // installed (once per process) as the default VFS
//   ...open connections...  // only those opened from now on use it
//   disk.Fill();            // the disk is full
//   disk.Free();            // space again (also on destruction)
//
// The VFS stays installed for the rest of the process (connections opened
// through it may outlive the object) and passes everything through while
// the disk is not full. Every connection of the process that opens after
// the first FullDisk, a component library's included, goes through it.
//
// Thread safety: Fill and Free may be called from any thread; the VFS is
// used by SQLite from any thread.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace orvel_test {

class FullDisk {
 public:
  FullDisk() { Install(); }
  ~FullDisk() { Free(); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  void Fill() { Full().store(true); }
  void Free() { Full().store(false); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the system VFS's file, right after this one
  };

  static std::atomic<bool>& Full() {
    static std::atomic<bool> full{false};
    return full;
  }
  static sqlite3_vfs* Real() {
    static sqlite3_vfs* real = sqlite3_vfs_find("unix");
    return real;
  }
  static sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  // The system error of this thread's last refusal, for xGetLastError.
  static int& RefusedErrno() {
    thread_local int e = 0;
    return e;
  }

  static int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
  static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return R(f)->pMethods->xRead(R(f), p, n, off);
  }
  static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    if (Full().load()) {
      RefusedErrno() = ENOSPC;
      return SQLITE_FULL;
    }
    return R(f)->pMethods->xWrite(R(f), p, n, off);
  }
  static int Truncate(sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); }
  static int Sync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
  static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); }
  static int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
  static int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
  static int CheckReservedLock(sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); }
  static int FileControl(sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); }
  static int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
  static int DeviceCharacteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
  static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    if (extend && Full().load()) {
      *out = nullptr;
      RefusedErrno() = ENOSPC;
      errno = ENOSPC;
      return SQLITE_IOERR_SHMSIZE;
    }
    return R(f)->pMethods->xShmMap(R(f), region, size, extend, out);
  }
  static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
  }
  static void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
  static int ShmUnmap(sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); }
  static int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return R(f)->pMethods->xFetch(R(f), off, n, out);
  }
  static int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return R(f)->pMethods->xUnfetch(R(f), off, p); }

  static const sqlite3_io_methods* Methods() {
    static const sqlite3_io_methods methods = {
        3,     Close,   Read,   Write,    Truncate,  Sync,     FileSize,   Lock,  Unlock,
        CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
        ShmUnmap, Fetch, Unfetch};
    return &methods;
  }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->real->pMethods = nullptr;
    const int rc = Real()->xOpen(Real(), name, file->real, flags, out);
    file->base.pMethods = file->real->pMethods != nullptr ? Methods() : nullptr;
    return rc;
  }
  static int Delete(sqlite3_vfs*, const char* name, int sync) { return Real()->xDelete(Real(), name, sync); }
  static int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Real()->xAccess(Real(), name, flags, out);
  }
  static int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return Real()->xFullPathname(Real(), name, n, out);
  }
  static int Randomness(sqlite3_vfs*, int n, char* out) { return Real()->xRandomness(Real(), n, out); }
  static int Sleep(sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); }
  static int CurrentTime(sqlite3_vfs*, double* out) { return Real()->xCurrentTime(Real(), out); }
  static int GetLastError(sqlite3_vfs*, int n, char* out) {
    if (Full().load() && RefusedErrno() != 0) return RefusedErrno();
    return Real()->xGetLastError(Real(), n, out);
  }
  static int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return Real()->xCurrentTimeInt64(Real(), out); }

  static void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
      static sqlite3_vfs vfs = *Real();
      vfs.pNext = nullptr;
      vfs.zName = "orvel-test-full-disk";
      vfs.szOsFile = static_cast<int>(sizeof(File)) + Real()->szOsFile;
      vfs.pAppData = nullptr;
      vfs.xOpen = Open;
      vfs.xDelete = Delete;
      vfs.xAccess = Access;
      vfs.xFullPathname = FullPathname;
      vfs.xRandomness = Randomness;
      vfs.xSleep = Sleep;
      vfs.xCurrentTime = CurrentTime;
      vfs.xGetLastError = GetLastError;
      vfs.xCurrentTimeInt64 = CurrentTimeInt64;
      sqlite3_vfs_register(&vfs, 1);
    });
  }
};

}  // namespace orvel_test
