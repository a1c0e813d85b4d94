#!/bin/sh
# CMAKE_STRIP of the package build: strip as Debian's packages are stripped, without the
# compilers' .comment notes and the .note section, as dh_strip does for programs.
exec strip --remove-section=.comment --remove-section=.note "$@"
