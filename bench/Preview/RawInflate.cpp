// tw-raw-inflate: the yardstick for ZIP extraction. It inflates one member straight from the
// archive with zlib and checks its CRC-32, sharing no code with our reader: its own local
// header parse, its own reads (pread), its own buffers, output written with write(2).
//
//   tw-raw-inflate <archive> <local header offset> <compressed size> <crc-32> [read KiB]
//
// read KiB: the size of each read (default 128); 0 reads the whole member into memory first.
// The member's bytes go to standard output; the exit status is 0 only when the CRC matches.
// Plain C++ and zlib only (no Qt), so that its start-up costs what a small tool's does.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool readAt(int fd, unsigned char* into, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, length, offset);
        if (n <= 0)
            return false;
        into += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

bool writeAll(const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: tw-raw-inflate <archive> <local header offset> "
                             "<compressed size> <crc-32> [read KiB]\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const off_t header = off_t(std::strtoll(argv[2], nullptr, 10));
    const size_t compressed = size_t(std::strtoull(argv[3], nullptr, 10));
    const uLong expectedCrc = uLong(std::strtoul(argv[4], nullptr, 10));
    const size_t readSize = (argc > 5 ? size_t(std::strtoull(argv[5], nullptr, 10)) : 128) * 1024;

    unsigned char local[30];
    if (!readAt(fd, local, sizeof local, header) || local[0] != 'P' || local[1] != 'K' ||
        local[2] != 3 || local[3] != 4) {
        std::fprintf(stderr, "no local header at %lld\n", static_cast<long long>(header));
        return 1;
    }
    const off_t start = header + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return 1;
    std::vector<unsigned char> input(readSize == 0 ? compressed : readSize);
    static unsigned char output[256 * 1024];
    uLong crc = crc32(0, nullptr, 0);
    int status = Z_OK;
    for (size_t done = 0; done < compressed && status != Z_STREAM_END;) {
        const size_t n = std::min(input.size(), compressed - done);
        if (!readAt(fd, input.data(), n, start + off_t(done)))
            return 1;
        done += n;
        stream.next_in = input.data();
        stream.avail_in = uInt(n);
        do {
            stream.next_out = output;
            stream.avail_out = sizeof output;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return 1;
            const size_t produced = sizeof output - stream.avail_out;
            crc = crc32_z(crc, output, produced);
            if (!writeAll(output, produced))
                return 1;
        } while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    inflateEnd(&stream);
    ::close(fd);
    if (crc != expectedCrc) {
        std::fprintf(stderr, "CRC-32 %lx, recorded %lx\n", crc, expectedCrc);
        return 1;
    }
    return 0;
}
