/* libvl3client.so is the vl3client archive and the archives below it, linked whole: its code is theirs. This
   file is the shared library's own source, so that the build has one to make it from. */
