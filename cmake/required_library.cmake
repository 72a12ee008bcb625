# A library the build cannot go without, found through pkg-config as the
# imported target PkgConfig::<prefix>; stops with the Debian package to
# install when it is missing.
function(molven_require_library prefix module package)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(NOT TARGET PkgConfig::${prefix})
    message(FATAL_ERROR "molven needs ${module}, found through pkg-config.\n"
      "On Debian or Ubuntu: sudo apt-get install ${package} pkg-config")
  endif()
  foreach(what INCLUDE_DIRS LIBRARY_DIRS LIBRARIES)
    set(${prefix}_${what} "${${prefix}_${what}}" PARENT_SCOPE)
  endforeach()
endfunction()
