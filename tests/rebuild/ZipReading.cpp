/*
 * Reads every entry of a package with libzip into name, compression method and uncompressed bytes,
 * returning an empty list when the package cannot be opened.
 */
#include "tests/rebuild/ZipReading.h"

std::vector<ZipEntry> ReadZip(const std::string& path)
{
    std::vector<ZipEntry> out;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        // The byte buffer is sized from the stat before reading, so an entry that cannot be opened
        // is kept with all its bytes zero.
        ZipEntry e{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* f = zip_fopen_index(za, i, 0);
        if (f) {
            if (st.size) zip_fread(f, &e.bytes[0], st.size);
            zip_fclose(f);
        }
        out.push_back(e);
    }
    zip_close(za);
    return out;
}
