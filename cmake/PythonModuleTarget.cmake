# Included right after the shared library target PellixSDK exists.
#
# The library is also what native programs link (libPellixSDK.so), in processes without an interpreter: the
# module's references to the interpreter must resolve there too, so the library records its dependency on
# libpython. Inside the interpreter the same references bind to the interpreter's own symbols, which come
# first in the lookup order; the second copy stays unused.
find_package(Python3 3.11 EXACT REQUIRED COMPONENTS Development.Embed)
target_link_libraries(PellixSDK PRIVATE Python3::Python)
