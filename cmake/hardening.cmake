# Hardened programs and library in every build type a user installs:
# position-independent code, full RELRO bound at start-up, stack protector,
# stack clash protection, control-flow protection, fortified libc calls
# where the build optimises, and no executable stack.
option(MOLVEN_HARDEN "Build hardened programs and library" ON)
if(NOT MOLVEN_HARDEN)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

include(CheckCXXCompilerFlag)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "molven_has${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()

# Fortify needs the optimiser; the sanitizers do its checks their own way.
# Undefined first, since distributions' compilers and build flags may
# already set another level.
if(NOT MOLVEN_SANITIZE)
  set(molven_optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${molven_optimised}:-U_FORTIFY_SOURCE>" "$<${molven_optimised}:-D_FORTIFY_SOURCE=3>")
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
