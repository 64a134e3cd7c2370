// The Linux programs users start (setup32 and the engines) run on every
// glibc from 2.17 on, though they are built against a newer one. A newer
// glibc gives some old functions a new symbol version (__libc_start_main,
// pthread_once: 2.34; stat and its kin: 2.33), and the static C++ runtime
// and unwinder call functions old systems lack (_dl_find_object: 2.35,
// arc4random: 2.36, getentropy, getrandom: 2.25). The link wraps each of
// them (cmake/glibc_floor.cmake, -Wl,--wrap=NAME): a reference to NAME
// comes here as __wrap_NAME, which binds to the oldest version of the same
// function, or does the work with what glibc 2.17 has.
//
// x86_64 only: the oldest version there is GLIBC_2.2.5, and _STAT_VER is 1.
// tests/linux/glibc_floor.sh checks the versions each program needs.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#define SETUP32_OLDEST_GLIBC "GLIBC_2.2.5"

extern "C" {

// --- the start: constructors run by the program itself -----------------------
// Before 2.34 the start code passed __libc_csu_init, which ran the program's
// constructors; since then _start passes nothing and glibc finds them. Old
// glibc would then run none, so the wrapper passes a function that does
// what __libc_csu_init did (the dynamic linker runs the preinit array and,
// at exit, the destructors).
using TMain = int (*)(int, char**, char**);
using TInit = void (*)(int, char**, char**);
int setup32_libc_start_main(TMain, int, char**, TInit, void (*)(), void (*)(), void*);
__asm__(".symver setup32_libc_start_main, __libc_start_main@" SETUP32_OLDEST_GLIBC);

void _init();
extern TInit __init_array_start[] __attribute__((visibility("hidden")));
extern TInit __init_array_end[] __attribute__((visibility("hidden")));

static void RunConstructors(int argc, char** argv, char** envp) {
    _init();
    for (TInit* f = __init_array_start; f != __init_array_end; ++f) (*f)(argc, argv, envp);
}

int __wrap___libc_start_main(TMain main, int argc, char** argv, TInit, void (*fini)(), void (*rtld_fini)(),
                             void* stack_end) {
    return setup32_libc_start_main(main, argc, argv, RunConstructors, fini, rtld_fini, stack_end);
}

// --- stat and its kin: the __xstat entry points they were before 2.33 ----------
constexpr int kStatVersion = 1;
int __xstat(int, const char*, struct stat*);
int __lxstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
int __fxstatat(int, int, const char*, struct stat*, int);

int __wrap_stat(const char* path, struct stat* st) { return __xstat(kStatVersion, path, st); }
int __wrap_lstat(const char* path, struct stat* st) { return __lxstat(kStatVersion, path, st); }
int __wrap_fstat(int fd, struct stat* st) { return __fxstat(kStatVersion, fd, st); }
// On x86_64 struct stat64 is struct stat.
int __wrap_fstat64(int fd, struct stat* st) { return __fxstat(kStatVersion, fd, st); }
int __wrap_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return __fxstatat(kStatVersion, dirfd, path, st, flags);
}

// --- pthread_once and __pthread_key_create: in libpthread before 2.34 ----------
// Referred to weakly in their old version: without libpthread loaded, an old
// glibc has neither, and the process has no second thread to race with.
int setup32_pthread_once(pthread_once_t*, void (*)()) __attribute__((weak));
__asm__(".symver setup32_pthread_once, pthread_once@" SETUP32_OLDEST_GLIBC);
int setup32_pthread_key_create(pthread_key_t*, void (*)(void*)) __attribute__((weak));
__asm__(".symver setup32_pthread_key_create, __pthread_key_create@" SETUP32_OLDEST_GLIBC);

int __wrap_pthread_once(pthread_once_t* once, void (*routine)()) {
    if (setup32_pthread_once != nullptr) return setup32_pthread_once(once, routine);
    if (*once == PTHREAD_ONCE_INIT) {
        *once = PTHREAD_ONCE_INIT + 1;
        routine();
    }
    return 0;
}

int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    if (setup32_pthread_key_create != nullptr) return setup32_pthread_key_create(key, destructor);
    return EAGAIN;
}

// The C++ runtime takes a zero for "more threads may run", and pays a few
// atomic operations for it.
char __wrap___libc_single_threaded = 0;

// --- _dl_find_object (2.35), for the unwinder: from the program headers -----------
namespace {
struct TFindObject {
    uintptr_t pc;
    dl_find_object* result;
    bool found;
};

int FindObjectIn(dl_phdr_info* info, size_t, void* data) {
    auto* find = static_cast<TFindObject*>(data);
    uintptr_t start = UINTPTR_MAX, end = 0;
    bool holds = false;
    const void* ehFrame = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD) {
            if (from < start) start = from;
            if (from + ph.p_memsz > end) end = from + ph.p_memsz;
            if (find->pc >= from && find->pc < from + ph.p_memsz) holds = true;
        } else if (ph.p_type == PT_GNU_EH_FRAME) {
            ehFrame = reinterpret_cast<const void*>(from);
        }
    }
    if (!holds) return 0;
    find->result->dlfo_flags = 0;
    find->result->dlfo_map_start = reinterpret_cast<void*>(start);
    find->result->dlfo_map_end = reinterpret_cast<void*>(end);
    find->result->dlfo_link_map = nullptr;
    find->result->dlfo_eh_frame = const_cast<void*>(ehFrame);
    find->found = true;
    return 1;
}
}  // namespace

int __wrap__dl_find_object(void* pc, dl_find_object* result) {
    TFindObject find{reinterpret_cast<uintptr_t>(pc), result, false};
    dl_iterate_phdr(FindObjectIn, &find);
    return find.found ? 0 : -1;
}

// --- random bytes: the system call (Linux 3.17), else /dev/urandom ----------------
ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
    return static_cast<ssize_t>(::syscall(SYS_getrandom, buffer, length, flags));
}

int __wrap_getentropy(void* buffer, size_t length) {
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = __wrap_getrandom(p + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSYS) {
            int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return -1;
            while (done < length) {
                n = ::read(fd, p + done, length - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
            if (done < length) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// As glibc's own: no way to fail, so no randomness is an abort.
uint32_t __wrap_arc4random() {
    uint32_t value;
    if (__wrap_getentropy(&value, sizeof value) != 0) std::abort();
    return value;
}

}  // extern "C"
