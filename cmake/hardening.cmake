# Debian's hardening, as dpkg-buildflags gives it with hardening=+all: the stack
# protector, relocations read-only and bound at start, and libc's checked calls.
add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# _FORTIFY_SOURCE needs the optimiser (glibc warns without it), so not in Debug builds.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
