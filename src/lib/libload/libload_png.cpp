// libpng's simplified API, with the real prototype of each function the runtime calls. The first
// call resolves the function; without the library it throws libload::Missing.
#include "lib/libload/libload.h"

#include <png.h>

// Hidden, so that another library's calls into libpng never come back through here.
#define VEXBLOOM_PNG(ret, name, params, args)                                                                          \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                                                 \
        static const auto real = reinterpret_cast<decltype(&(name))>(libload::resolve(libload::Library::Png, #name));  \
        return real args;                                                                                              \
    }

VEXBLOOM_PNG(int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size),
             (image, memory, size))
VEXBLOOM_PNG(int, png_image_finish_read,
             (png_imagep image, png_const_colorp background, void *buffer, png_int_32 row_stride, void *colormap),
             (image, background, buffer, row_stride, colormap))
VEXBLOOM_PNG(void, png_image_free, (png_imagep image), (image))
VEXBLOOM_PNG(int, png_image_write_to_memory,
             (png_imagep image, void *memory, png_alloc_size_t *memory_bytes, int convert_to_8_bit, const void *buffer,
              png_int_32 row_stride, const void *colormap),
             (image, memory, memory_bytes, convert_to_8_bit, buffer, row_stride, colormap))

#undef VEXBLOOM_PNG
