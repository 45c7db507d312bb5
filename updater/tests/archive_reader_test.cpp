// The payload reader: XZ-compressed tar archives read member by member, the ustar prefix, the size limit, the
// order it insists on, and the end of the data; our tar writer read back by Python's tarfile and lzma.
#include "updater/archive_reader.h"

#include <lzma.h>

#include <cstring>
#include <sstream>

#include "updater/errors.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;

// The payload as a patch file holds it, opened for reading at its start.
class Payload_File {
public:
    // The tests declare the payload ahead of its reader, so the stream outlives the reader that
    // draws on it.
    explicit Payload_File(const Bytes& payload) {
        write_bytes(m_dir.path() / "payload", payload);
        stream.open(m_dir.path() / "payload", std::ios::binary);
    }
    std::ifstream stream;

private:
    velmora_test::Temp_Dir m_dir;
};

// One header record as our writer builds it, changed by `edit` and given a fresh checksum.
Bytes record(const std::string& name, uint64_t size, const std::function<void(unsigned char*)>& edit = nullptr) {
    // The edit works on a finished record and may touch any field, since the checksum is computed
    // again after it.
    up::Tar_Header header;
    header.name = name;
    header.size = size;
    header.mode = 0644;
    Bytes bytes(512);
    EXPECT_EQ(up::build_tar_header(header, bytes.data()), up::kTarSuccess);
    if (edit) {
        edit(bytes.data());
        // The field counts as eight spaces in the sum, the same rule that checksum_of follows when
        // the record is parsed.
        std::memset(bytes.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char b : bytes) sum += b;
        // Six digits and a zero byte fill offsets 148 to 154; with the space at 155 this is the
        // layout build_tar_header writes.
        std::snprintf(reinterpret_cast<char*>(bytes.data()) + 148, 8, "%06o", sum);
        bytes[155] = ' ';
    }
    return bytes;
}

// Turns the outcome into text, so a step that fails to throw shows up as a mismatch with "no
// exception" in the message.
std::string message_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Archive_Reader, MembersInOrderThenTheEnd) {
    // Random bytes hardly compress, so the compressed data stays about as long as the content.
    const Bytes big = random_bytes(70000, 3);   // several input blocks of compressed data
    Payload_File payload(tools::make_payload({{"summary.json", bytes_of("[]")}, {"empty", {}}, {"dir/big.bin", big}}));
    up::Archive_Reader reader(payload.stream);
    auto first = up::read_archived_file(reader);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "summary.json");
    EXPECT_EQ(first->data, bytes_of("[]"));
    // A member of size 0 still counts as a member: the result is set and only its data is empty.
    auto empty = up::read_archived_file(reader);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "empty");
    EXPECT_TRUE(empty->data.empty());
    auto third = up::read_archived_file(reader);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "dir/big.bin");
    EXPECT_EQ(third->data, big);
    // The standard end records are not a member.
    EXPECT_EQ(message_of([&] { up::read_archived_file(reader); }), "failed reading header from archive");
}

TEST(Archive_Reader, TheDataOfEachMemberIsReadBeforeTheNext) {
    Payload_File payload(tools::make_payload({{"a", bytes_of("aaaa")}, {"b", bytes_of("bbbb")}}));
    up::Archive_Reader reader(payload.stream);
    // Only the header is taken here. The four bytes of "a" are still due when the second header is
    // asked for.
    ASSERT_TRUE(reader.next_header());
    EXPECT_EQ(message_of([&] { reader.next_header(); }), "not all data was read!");
}

TEST(Archive_Reader, WhereTheDecompressedDataEnds) {
    // One member whose padding ends the stream: it reads, and then there are no more members.
    {
        // The 5 bytes are followed by 507 of padding, so the data itself is complete before the
        // stream ends.
        Payload_File payload(tools::xz_compress(tools::tar_archive({{"short", bytes_of("hello")}}, false)));
        up::Archive_Reader reader(payload.stream);
        auto member = up::read_archived_file(reader);
        ASSERT_TRUE(member);
        EXPECT_EQ(member->data, bytes_of("hello"));
        EXPECT_FALSE(up::read_archived_file(reader));
    }
    // A member whose own last bytes end the stream cannot be read: archives carry their end records.
    {
        // 1024 bytes are exactly two records and need no padding, so the last data byte is also
        // the last byte of the stream.
        Payload_File payload(tools::xz_compress(tools::tar_archive({{"full", Bytes(1024, 'x')}}, false)));
        up::Archive_Reader reader(payload.stream);
        EXPECT_EQ(message_of([&] { up::read_archived_file(reader); }), "failed reading data from archive");
    }
    // No XZ stream at all: no members.
    {
        Payload_File payload(bytes_of("this is not xz"));
        up::Archive_Reader reader(payload.stream);
        // Data that cannot be decompressed looks the same to the caller as an archive without
        // members; no exception is thrown.
        EXPECT_FALSE(reader.next_header());
    }
}

TEST(Archive_Reader, NamesWithPrefixAndDamagedRecords) {
    // A 120-character name with one '/' after 30: prefix 30, name 89; read back whole.
    const std::string long_name = std::string(30, 'p') + "/" + std::string(89, 'n');
    const Bytes written = record(long_name, 0);
    // The prefix starts at offset 345. Building the string up to the first zero byte also proves
    // that nothing follows the 30 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()) + 345), std::string(30, 'p'));
    // The name needs an explicit length only for the comparison: its 89 characters leave the rest
    // of the 100-byte field zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()), 89), std::string(89, 'n'));
    up::Tar_Header parsed;
    ASSERT_EQ(up::parse_tar_header(written.data(), parsed), up::kTarSuccess);
    EXPECT_EQ(parsed.name, long_name);
    up::Tar_Header unsplittable;
    // Without a '/' there is nowhere to split, and 120 characters do not fit the name field.
    unsplittable.name = std::string(120, 'x');
    Bytes room(512);
    EXPECT_EQ(up::build_tar_header(unsplittable, room.data()), up::kTarWriteFailed);

    // The same prefix field under the GNU magic is not a prefix.
    const auto with_prefix = [](const char* magic) {
        // The lengths 6 and 4 include the zero bytes that end the texts. The 8 bytes at 257 cover
        // both the magic and the version after it.
        return [magic](unsigned char* r) {
            std::memcpy(r, "c.txt", 6);
            std::memcpy(r + 345, "a/b", 4);
            std::memcpy(r + 257, magic, 8);
        };
    };
    // The literal is written in two parts because "\000" would be read as a single octal escape
    // and the two version digits would be lost.
    Bytes ustar = record("c.txt", 0, with_prefix("ustar\0" "00"));
    // The two spaces and the zero byte make up the same 8 bytes. The sixth is a space instead of
    // zero, which is enough to fail the ustar test.
    Bytes gnu = record("c.txt", 0, with_prefix("ustar  \0"));
    ASSERT_EQ(up::parse_tar_header(ustar.data(), parsed), up::kTarSuccess);
    EXPECT_EQ(parsed.name, "a/b/c.txt");
    ASSERT_EQ(up::parse_tar_header(gnu.data(), parsed), up::kTarSuccess);
    EXPECT_EQ(parsed.name, "c.txt");

    Bytes bad = record("x", 0);
    // Changing 'x' to 'y' raises the sum of the bytes by one while the stored checksum stays.
    bad[0] = 'y';   // the checksum no longer fits
    EXPECT_EQ(up::parse_tar_header(bad.data(), parsed), up::kTarBadChecksum);
    EXPECT_EQ(up::parse_tar_header(Bytes(512, 0).data(), parsed), up::kTarNullRecord);
    // The zeros keep the damaged record from being the end of the stream, so the error comes from
    // the record and not from missing data.
    bad.insert(bad.end(), 1024, 0);
    Payload_File payload(tools::xz_compress(bad));
    up::Archive_Reader reader(payload.stream);
    EXPECT_EQ(message_of([&] { reader.next_header(); }), "failed reading header from archive");
}

TEST(Archive_Reader, MembersUpToOneGibibyte) {
    // The limit is checked before any data: a member of exactly 1 GiB is taken (here its data then runs
    // out), one byte more is refused at once.
    for (const uint64_t size : {uint64_t(1073741824), uint64_t(1073741825)}) {
        // The header promises far more than the 4096 bytes that follow, so the limit is tested
        // without building a huge archive.
        Bytes tar = record("huge", size);
        tar.resize(tar.size() + 4096, 'd');
        Payload_File payload(tools::xz_compress(tar));
        up::Archive_Reader reader(payload.stream);
        const std::string text = message_of([&] { up::read_archived_file(reader); });
        // Both sizes fail, so the message is what tells them apart: the accepted one gets as far
        // as its data, the other stops at the limit.
        EXPECT_EQ(text, size == 1073741824 ? "failed reading data from archive"
                                           : "file in archive is larger then maximum of 1073741824 bytes")
            << size;
    }
}

TEST(Archive_Reader, TheStreamsOwnCheckTypes) {
    const Bytes tar = tools::tar_archive({{"a", bytes_of("content")}});
    // The same archive under each type, including none at all, has to give the same member.
    for (const int check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_SHA256}) {
        tools::Payload_Options options;
        options.check = check;
        Payload_File payload(tools::xz_compress(tar, options));
        up::Archive_Reader reader(payload.stream);
        auto member = up::read_archived_file(reader);
        ASSERT_TRUE(member) << check;
        EXPECT_EQ(member->data, bytes_of("content"));
    }
    // A check type liblzma does not know (id 7) is refused, not passed over unchecked.
    Bytes stream = tools::xz_compress(tar);
    // In an XZ stream header, bytes 6 and 7 are the stream flags, and the low four bits of the
    // second name the check type.
    stream[7] = 7;
    // The header carries a CRC32 of its two flag bytes. Without a fresh one it would be refused as
    // damaged, and the check type would never be looked at.
    const uint32_t crc = lzma_crc32(stream.data() + 6, 2, 0);
    // The format stores the value in little-endian order, so this plain copy relies on a
    // little-endian host.
    std::memcpy(stream.data() + 8, &crc, 4);
    Payload_File payload(stream);
    up::Archive_Reader reader(payload.stream);
    EXPECT_FALSE(reader.next_header());
}

TEST(Archive_Reader, PythonReadsWhatOurWriterMakes) {
    velmora_test::Temp_Dir dir;
    // 121 characters do not fit the name field, so Python has to join prefix and name to print it
    // whole.
    const std::string long_name = std::string(40, 'd') + "/" + std::string(80, 'f');
    const Bytes payload = tools::make_payload({{"summary.json", bytes_of("[1]")}, {"bin/velmora", random_bytes(3000, 1)},
                                               {long_name, bytes_of("deep")}, {"empty", {}}});
    write_bytes(dir.path() / "payload.xz", payload);
    const auto listing = velmora_test::run_python(
        "import lzma, tarfile, hashlib, sys\n"
        "with lzma.open(sys.argv[1]) as raw, tarfile.open(fileobj=raw, mode='r:') as t:\n"
        "    for m in t.getmembers():\n"
        "        print(m.name, m.size, oct(m.mode), hashlib.sha256(t.extractfile(m).read()).hexdigest()[:12])\n",
        {(dir.path() / "payload.xz").string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.err;
    // The expected digests also come from Python, over the bytes handed in on standard input, so
    // both sides are computed the same way.
    const auto sha = [](const Bytes& b) {
        const auto r = velmora_test::run_python("import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest()[:12])",
                                                {}, std::string(b.begin(), b.end()));
        // Twelve characters leave out the newline that print adds.
        return r.out.substr(0, 12);
    };
    // The mode 0664 is the one write_file_header sets. The random content can be made again here
    // because the same length and seed give the same bytes.
    EXPECT_EQ(listing.out, "summary.json 3 0o664 " + sha(bytes_of("[1]")) + "\n" + "bin/velmora 3000 0o664 " +
                               sha(random_bytes(3000, 1)) + "\n" + long_name + " 4 0o664 " + sha(bytes_of("deep")) +
                               "\nempty 0 0o664 " + sha({}) + "\n");
}

TEST(Tar_Stream, FileBackedStreamsWriteAndFindMembers) {
    velmora_test::Temp_Dir dir;
    const std::string file = (dir.path() / "files.tar").string();
    std::unique_ptr<up::Tar_Stream> writer;
    ASSERT_EQ(up::open_tar_file(file, "w", writer), up::kTarSuccess);
    ASSERT_EQ(writer->write_directory_header("bin"), up::kTarSuccess);
    ASSERT_EQ(writer->write_file_header("bin/a.txt", 5), up::kTarSuccess);
    ASSERT_EQ(writer->write_data("hello", 5), up::kTarSuccess);
    ASSERT_EQ(writer->write_file_header("b.txt", 3), up::kTarSuccess);
    ASSERT_EQ(writer->write_data("bye", 3), up::kTarSuccess);
    // The name is refused before anything is written, so the archive stays intact and its end
    // records can still follow.
    EXPECT_EQ(writer->write_file_header(std::string(256, 'n'), 1), up::kTarWriteFailed);
    ASSERT_EQ(writer->write_end(), up::kTarSuccess);
    // Destroying the stream closes the file, which flushes the buffered data; tar could otherwise
    // see an incomplete archive.
    writer.reset();
    const auto listing = velmora_test::run_process({"tar", "-tvf", file});
    EXPECT_NE(listing.out.find("bin/a.txt"), std::string::npos) << listing.out << listing.err;

    std::unique_ptr<up::Tar_Stream> reader;
    ASSERT_EQ(up::open_tar_file(file, "rb", reader), up::kTarSuccess);
    up::Tar_Header header;
    // The search ends on the header of "b.txt", which is where read_data has to start, since it
    // reads the header itself.
    ASSERT_EQ(reader->find_entry("b.txt", header), up::kTarSuccess);
    EXPECT_EQ(header.size, 3u);
    EXPECT_EQ(header.mode, 0664u);
    char data[3];
    ASSERT_EQ(reader->read_data(data, 3), up::kTarSuccess);
    EXPECT_EQ(std::string(data, 3), "bye");
    // "bin" lies before "b.txt" and is found because each search rewinds. Names must match
    // exactly, so "bin/a.txt" would not do.
    ASSERT_EQ(reader->find_entry("bin", header), up::kTarSuccess);
    EXPECT_EQ(header.type, static_cast<uint32_t>('5'));
    // The walk passes all three members and stops at the null records from write_end.
    EXPECT_EQ(reader->find_entry("missing", header), up::kTarNotFound);
    EXPECT_EQ(up::open_tar_file((dir.path() / "none.tar").string(), "r", reader), up::kTarOpenFailed);
    write_text(dir.path() / "empty.tar", "");
    // The file itself opens; the failure comes from the first header, which is read at once in
    // read mode.
    EXPECT_EQ(up::open_tar_file((dir.path() / "empty.tar").string(), "r", reader), up::kTarReadFailed);
    EXPECT_STREQ(up::tar_error_text(up::kTarNotFound), "file not found");
    EXPECT_STREQ(up::tar_error_text(-42), "unknown error");
}

}  // namespace
