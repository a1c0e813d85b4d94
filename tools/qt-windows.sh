# Where Qt for Windows is installed and whether it is complete; sourced by the Windows scripts.
FENWYRD_QT_WINDOWS=${FENWYRD_QT_WINDOWS:-/opt/fenwyrd/qt6-mingw-6.4.2}
# Written last, once the install has finished.
QT_WINDOWS_STAMP=fenwyrd-qt-complete

qt_windows_complete() {
  local prefix=$1 file
  [ -e "$prefix/$QT_WINDOWS_STAMP" ] || return 1
  for file in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll \
    plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll \
    lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake; do
    [ -e "$prefix/$file" ] || return 1
  done
}

# The mingw runtime that Qt's DLLs link, and the window with them: shipped beside the program.
qt_windows_runtime_dlls() {
  local dll
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")"
  done
}

# Their folders as a Windows search path, for WINEPATH (the Wine prefix must be set up).
qt_windows_runtime_path() {
  local folder path=""
  while read -r folder; do
    path+="${path:+;}$(winepath -w "$folder")"
  done < <(qt_windows_runtime_dlls | xargs -n 1 dirname | sort -u)
  echo "$path"
}
