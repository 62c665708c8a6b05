# Sourced by the scripts that run Windows programs: makes `wine` usable here and exports
# WINEPREFIX, WINEDEBUG, DISPLAY (and LD_PRELOAD where needed). Cheap when already done.
#
# The prefix is a 64-bit one (WINEARCH=win64), as the Windows users have: the shipped 32-bit
# programs run there under WOW64, with "C:\Program Files (x86)" as their program-files
# folder, and the 64-bit test build runs natively. (The 32-bit prefix is named "prefix";
# this one is "prefix64", so the one is never taken for the other. scripts/test.sh uses the
# 32-bit one only for the file-dialog tests of the 32-bit lane, where 32-bit code needs qemu.)
#
# Some kernels here are built with 32-bit emulation switched off, so the i386 wine loader
# cannot run natively. Then it runs under qemu-i386 (registered with binfmt_misc), talking
# to the native 64-bit wineserver, with a small preload that repairs one qemu mmap flag.

_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A test that ctest started on a wine slot (scripts/test.sh gives ctest a resource file of
# ARDVANE_WINE_SLOTS folders) runs in that slot's wine folder: a prefix, a display and a
# server of its own, which no test beside it shares. Everything the test starts (wine-run,
# the fixture scripts) comes here and lands in the same slot.
if [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ] && [ -n "${ARDVANE_WINE_SLOTS:-}" ]; then
  _wine_slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  _wine_slot=$ARDVANE_WINE_SLOTS/${_wine_slot%%,*}
  if [ "${WINE_WORK_DIR:-}" != "$_wine_slot" ]; then
    export WINE_WORK_DIR=$_wine_slot
    unset WINE_ENV_READY WINEPREFIX DISPLAY WINE_XVFB_PID
  fi
  # A slot that scripts/wine-run marked (a program hung or lost its server there) gets its
  # prefix and server made anew when the next test starts in it: by the program ctest starts
  # itself, never by one a test's own script starts in the middle of the test.
  if [ -e "$_wine_slot/remake" ] && [ "$(cat "/proc/$PPID/comm" 2>/dev/null)" = ctest ]; then
    _wine_remake=1
    unset WINE_ENV_READY WINEPREFIX
  fi
fi
_wine_dir=${WINE_WORK_DIR:-$_wine_root/build/wine}

# Once the qemu entry exists it takes precedence over the kernel's own loader, so test
# the kernel only while it is absent.
_wine_needs_qemu() {
  [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && return 0
  ! /usr/lib/wine/wineserver32 --version >/dev/null 2>&1
}

# The emulator setup.sh installed: qemu-user's static qemu-i386 (10.0 from bookworm-backports),
# else qemu-user-static's. An entry naming another one (an older qemu registered before) is
# replaced. Several wine folders start at once: a registration that another one made first
# is no failure.
_wine_qemu() {
  if [ -x /usr/bin/qemu-i386 ]; then echo /usr/bin/qemu-i386; else echo /usr/bin/qemu-i386-static; fi
}
_wine_enable_qemu() {
  local reg=/proc/sys/fs/binfmt_misc qemu
  qemu=$(_wine_qemu)
  [ -e "$reg/register" ] || mount -t binfmt_misc binfmt_misc "$reg"
  if [ -e "$reg/qemu-i386" ] && ! grep -qx "interpreter $qemu" "$reg/qemu-i386"; then
    echo -1 >"$reg/qemu-i386" 2>/dev/null || true
  fi
  [ -e "$reg/qemu-i386" ] || printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" \
    >"$reg/register" 2>/dev/null || [ -e "$reg/qemu-i386" ]
}

_wine_build_shim() {
  local out=$_wine_dir/shim
  local src=$_wine_root/tools/wine/noreplace.c
  if [ ! -e "$out/lib/i386-linux-gnu/noreplace.so" ] || [ "$src" -nt "$out/lib/i386-linux-gnu/noreplace.so" ]; then
    mkdir -p "$out/lib/i386-linux-gnu" "$out/lib/x86_64-linux-gnu"
    # Built aside and renamed, since running wine processes may have the old one mapped.
    gcc -m32 -O2 -fPIC -shared -nostdlib "$src" /lib/i386-linux-gnu/libc.so.6 -o "$out/lib/i386-linux-gnu/noreplace.so.$$"
    mv -f "$out/lib/i386-linux-gnu/noreplace.so.$$" "$out/lib/i386-linux-gnu/noreplace.so"
    # 64-bit processes (wineserver, the shell wrappers) get an empty library of the same name.
    echo 'void wine_shim_none(void) {}' | gcc -x c -O2 -fPIC -shared -nostdlib - -o "$out/lib/x86_64-linux-gnu/noreplace.so"
  fi
  export LD_PRELOAD="$out/\$LIB/noreplace.so"
}

# One Xvfb per wine folder, kept for later commands: a wine server that outlives a command
# must keep seeing the display it started with. -displayfd picks a free number atomically.
_wine_start_display() {
  [ -n "${DISPLAY:-}" ] && return
  local state=$_wine_dir/display
  if [ -e "$state" ]; then
    local n pid
    read -r n pid <"$state"
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n" WINE_XVFB_PID=$pid
      return
    fi
  fi
  mkdir -p "$_wine_dir"
  local fifo=$_wine_dir/displayfd.$$
  rm -f "$fifo" && mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 </dev/null &
  local pid=$!
  local n
  read -r n <"$fifo"
  rm -f "$fifo"
  echo "$n $pid" >"$state"
  export DISPLAY=":$n" WINE_XVFB_PID=$pid
}

_wine_boot_prefix() {
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # Windows get wine's own frames without a window manager when wine, not the window
  # manager, decorates them. (A virtual desktop would do the same, but under qemu-user its
  # desktop thread dies of an illegal instruction and takes every window with it.)
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
  # 32-bit Windows has no "Program Files (x86)", but the updater's search roots lie below it
  # (on 32-bit Windows they are made by the host's own installer).
  [ "$WINEARCH" = win32 ] && mkdir -p "$WINEPREFIX/drive_c/Program Files (x86)"
  wineserver -w || true
}

# The prefixes' templates: a prefix booted once per wine version and prefix setup (what
# _wine_boot_prefix does, its environment), kept outside the clone and copied for each new
# wine folder. Booting the 32-bit prefix under qemu takes minutes (2 to 5 here); a copy takes
# seconds. A new wine or a changed setup makes a new key, so a stale template is never used.
# ARDVANE_PREFIX_CACHE= (empty) boots every prefix afresh.
_wine_template_key() {
  { wine --version 2>/dev/null; echo "$WINEARCH $WINEDLLOVERRIDES"; declare -f _wine_boot_prefix; } | sha256sum | cut -c1-16
}

_wine_make_prefix() {
  [ -e "$WINEPREFIX/system.reg" ] && return
  local cache=${ARDVANE_PREFIX_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/ardvane/wine-prefixes}
  if [ -z "$cache" ]; then
    _wine_boot_prefix
    return
  fi
  local template
  template=$cache/$WINEARCH-$(_wine_template_key)
  if [ ! -e "$template/system.reg" ]; then
    _wine_boot_prefix
    # Copied aside and renamed: a run beside this one (another clone, the other lane) sees a
    # whole template or none; the first to finish keeps its own.
    mkdir -p "$cache"
    local partial=$cache/partial.$$.$RANDOM
    cp -a "$WINEPREFIX" "$partial" && mv -T "$partial" "$template" 2>/dev/null || rm -rf "$partial"
    return
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX"
}

# Whether the file is a 64-bit (x64) Windows image: its PE header's machine field.
pe_is_x64() {
  local pe machine
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$([ -n "$pe" ] && od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  [ "$machine" = 8664 ]
}

# The loader for one program: wine's 64-bit loader for a 64-bit image (native, no start
# through the 32-bit loader), `wine` for anything else.
wine_loader_for() {
  if pe_is_x64 "$1" && [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  else
    echo wine
  fi
}

# Ends the prefix's wine processes that its server's end left running: under qemu a
# process stuck in a call to a server that is gone outlives `wineserver -k`, and a new
# session of the prefix then waits for it. Only wine's own processes are looked at (the
# scripts and ctest around them carry WINEPREFIX too).
_wine_kill_strays() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in */qemu-i386* | /usr/lib/wine/*) ;; *) continue ;; esac
    grep -qzx "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}

# Starts the current prefix's server, kept for the whole run (one running already is kept),
# and wine's background services, with their output going nowhere: started by the first
# test instead, they would inherit ctest's output pipe and ctest would wait forever.
# Under qemu the session's wineboot now and then hangs for good, and every program started
# after it waits five minutes for it before it runs (wine's boot event): a start that takes
# longer than any sound one is ended with the whole session and made again.
wine_start_session() {
  local try
  for try in 1 2 3; do
    wineserver -p 2>/dev/null || true
    timeout 200 wine cmd /c exit >/dev/null 2>&1 && return 0
    echo "wine: the session of $WINEPREFIX did not start within 200 s (try $try); it is ended and started again" >&2
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  done
  return 0
}

# Makes the given prefix architecture (win32 | win64) the current one, its server started
# and kept (another prefix has a server of its own; the display stays).
wine_use_prefix() {
  [ "$1" = "${WINEARCH:-}" ] && return
  wineserver -k 2>/dev/null || true
  unset WINE_ENV_READY WINEPREFIX
  export ARDVANE_WINEARCH=$1
  source "$_wine_root/scripts/wine-env.sh"
  wine_start_session
}

if [ "${WINE_ENV_READY:-}" != 1 ]; then
  # ARDVANE_WINEARCH=win32: the 32-bit prefix ("prefix"). Wine's own messages are off
  # (scripts/test.sh keeps its diagnoses of the machine).
  export WINEARCH=${ARDVANE_WINEARCH:-win64} WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winedbg.exe=}
  if [ "$WINEARCH" = win32 ]; then
    export WINEPREFIX=${WINEPREFIX:-$_wine_dir/prefix}
  else
    export WINEPREFIX=${WINEPREFIX:-$_wine_dir/prefix64}
  fi
  if _wine_needs_qemu; then
    _wine_enable_qemu
    _wine_build_shim
  fi
  _wine_start_display
  if [ -n "${_wine_remake:-}" ]; then
    echo "wine: $WINE_WORK_DIR is made anew: a program before this test hung or lost its server there" >&2
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    _wine_kill_strays
    rm -rf "$WINEPREFIX" "$_wine_dir/remake"
  fi
  _wine_make_prefix
  [ -z "${_wine_remake:-}" ] || wine_start_session
  unset _wine_remake
  # Tells the tests which Windows the prefix stands for.
  export ARDVANE_PREFIX_ARCH=$WINEARCH
  export WINE_ENV_READY=1
fi
