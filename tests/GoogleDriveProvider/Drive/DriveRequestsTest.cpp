// The Drive request builder, the Drive models and the error table: pure, no HTTP.
#include "GoogleDriveProvider/Drive/DriveAPI.h"
#include "GoogleDriveProvider/Drive/DriveErrorMapper.h"
#include "GoogleDriveProvider/Drive/DriveModels.h"
#include "GoogleDriveProvider/HTTP/PercentEncoding.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace tw;
using Code = StorageError::Code;

namespace {

QString query(const HTTPRequest& request, const char* name) {
    return PercentEncoding::firstValue(request.url, QLatin1String(name))
        .value_or(QStringLiteral("<none>"));
}

// Collects the query parameter names in the order decodeQuery yields them, duplicates kept, so a
// test can pin both which parameters a request carries and their order.
QStringList queryNames(const HTTPRequest& request) {
    QStringList names;
    for (const auto& item : PercentEncoding::decodeQuery(request.url))
        names.append(item.first);
    return names;
}

// Parses the request body and takes its top-level object; a body that is not a JSON object gives
// an empty object, so the comparison still runs and fails plainly.
QJsonObject jsonBody(const HTTPRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Without a folder id the listing targets "root", and without a page token no pageToken parameter
// is sent.
TEST(DriveAPI, ListingQueriesEscapeIdsAndDefaultToTheRoot) {
    const HTTPRequest root = DriveAPI::list(std::nullopt, std::nullopt);
    EXPECT_EQ(root.method, "GET");
    EXPECT_EQ(root.url.toString(QUrl::RemoveQuery), "https://www.googleapis.com/drive/v3/files");
    EXPECT_EQ(query(root, "q"), "'root' in parents and trashed = false");
    // The parameter order is asserted as well as the set.
    EXPECT_EQ(queryNames(root), (QStringList{"q", "fields", "pageSize", "orderBy", "spaces"}));
    EXPECT_EQ(query(root, "fields"), "nextPageToken,files(id,name,mimeType,size,modifiedTime,"
                                     "parents,webViewLink,thumbnailLink)");
    EXPECT_EQ(query(root, "pageSize"), "100");
    EXPECT_EQ(query(root, "orderBy"), "folder,name_natural");
    EXPECT_EQ(query(root, "spaces"), "drive");

    // Ids sit inside a quoted q expression, so both quotes and backslashes in them are escaped:
    // "a\'b" becomes 'a\\\'b', which keeps the id's own backslash from escaping the closing quote.
    const struct {
        QString id;
        QString expected;
    } cases[] = {
        {"a'b", R"('a\'b' in parents and trashed = false)"},
        {R"(a\'b)", R"('a\\\'b' in parents and trashed = false)"},
        {"plain", "'plain' in parents and trashed = false"},
    };
    // A page token is passed here to show it leaves q unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(query(DriveAPI::list(c.id, QStringLiteral("tok")), "q"), c.expected)
            << c.id.toStdString();
    // The token comes last and decodes back intact, so its "+", "/" and "=" must have been
    // percent-encoded rather than read as a space or a separator.
    const HTTPRequest paged = DriveAPI::list(QStringLiteral("x"), QStringLiteral("tok+/="));
    EXPECT_EQ(queryNames(paged).last(), "pageToken");
    EXPECT_EQ(query(paged, "pageToken"), "tok+/=");
}

// The text is split on any whitespace (spaces, tab, newline), each word becomes its own
// name-contains clause joined by "and", and the trashed filter closes the expression.
TEST(DriveAPI, SearchExpressionSplitsWordsAndKeepsPlusSigns) {
    EXPECT_EQ(DriveAPI::searchExpression("tax 2024"),
              "name contains 'tax' and name contains '2024' and trashed = false");
    // Input with no words still yields one empty contains clause before the trashed filter.
    EXPECT_EQ(DriveAPI::searchExpression("   \t "), "name contains '' and trashed = false");
    EXPECT_EQ(DriveAPI::searchExpression("  it's\n me "),
              R"(name contains 'it\'s' and name contains 'me' and trashed = false)");

    // Search results are ordered by newest modification first.
    const HTTPRequest request = DriveAPI::search(QStringLiteral("a+b c"), std::nullopt);
    EXPECT_EQ(query(request, "orderBy"), "modifiedTime desc");
    EXPECT_EQ(query(request, "q"), "name contains 'a+b' and name contains 'c' and trashed = false");
    // In the encoded URL the "+" of "a+b" is sent as %2B and no literal "+" remains after "?",
    // since form decoding would read a bare "+" as a space.
    const QByteArray raw = request.url.toEncoded();
    EXPECT_TRUE(raw.contains("a%2Bb")) << raw.constData();
    EXPECT_FALSE(raw.mid(raw.indexOf('?')).contains('+')) << raw.constData();
}

// A category's mime expression is wrapped in parentheses before the trashed filter is added, so
// its "or" terms cannot bind with the "and".
TEST(DriveAPI, CategoryQueriesWrapTheTypeExpression) {
    EXPECT_EQ(query(DriveAPI::category(FileCategory::photos, std::nullopt), "q"),
              "(mimeType contains 'image/') and trashed = false");
    EXPECT_EQ(DriveAPI::mimeQuery(FileCategory::videos), "mimeType contains 'video/'");
    EXPECT_EQ(DriveAPI::mimeQuery(FileCategory::audio), "mimeType contains 'audio/'");
    // Documents match text and office formats by substring and every other type by exact equality,
    // the Google editor types included.
    EXPECT_EQ(DriveAPI::mimeQuery(FileCategory::documents),
              "mimeType contains 'text/' or mimeType contains 'officedocument' or "
              "mimeType = 'application/pdf' or mimeType = 'application/rtf' or "
              "mimeType = 'application/msword' or mimeType = 'application/vnd.ms-excel' or "
              "mimeType = 'application/vnd.ms-powerpoint' or "
              "mimeType = 'application/vnd.google-apps.document' or "
              "mimeType = 'application/vnd.google-apps.spreadsheet' or "
              "mimeType = 'application/vnd.google-apps.presentation'");
    // Archives match by exact type only.
    EXPECT_EQ(DriveAPI::mimeQuery(FileCategory::archives),
              "mimeType = 'application/zip' or mimeType = 'application/x-zip-compressed' or "
              "mimeType = 'application/x-7z-compressed' or mimeType = 'application/vnd.rar' or "
              "mimeType = 'application/x-rar-compressed' or mimeType = 'application/gzip' or "
              "mimeType = 'application/x-tar' or mimeType = 'application/x-apple-diskimage'");
}

TEST(DriveAPI, MutationsCarryJsonBodiesAndFieldLists) {
    const QString fields = "id,name,mimeType,size,modifiedTime,parents,webViewLink,thumbnailLink";

    // With no parent the folder is created under "root"; the body is compared byte for byte, so
    // its key order and compact form are part of what is checked.
    const HTTPRequest folder = DriveAPI::createFolder(QStringLiteral("Taxes"), std::nullopt);
    EXPECT_EQ(folder.method, "POST");
    EXPECT_EQ(
        folder.body,
        R"({"mimeType":"application/vnd.google-apps.folder","name":"Taxes","parents":["root"]})");
    EXPECT_EQ(folder.headers.value("content-type"), "application/json; charset=UTF-8");
    EXPECT_EQ(query(folder, "fields"), fields);

    // The id goes into the URL path, so its "/" and space are percent-encoded to keep it a single
    // path segment.
    const HTTPRequest rename = DriveAPI::rename(QStringLiteral("a/b c"), QStringLiteral("New"));
    EXPECT_EQ(rename.method, "PATCH");
    EXPECT_TRUE(rename.url.toEncoded().contains("/drive/v3/files/a%2Fb%20c?"))
        << rename.url.toEncoded().constData();
    // Here the body is compared as a parsed object, so key order does not matter.
    EXPECT_EQ(jsonBody(rename), (QJsonObject{{"name", "New"}}));

    // Without a source parent a move only adds the destination; with one, removeParents follows
    // fields. The body is an empty object either way.
    const HTTPRequest moveWithout =
        DriveAPI::move(QStringLiteral("id1"), std::nullopt, QStringLiteral("dst"));
    EXPECT_EQ(queryNames(moveWithout), (QStringList{"addParents", "fields"}));
    EXPECT_EQ(moveWithout.body, "{}");
    const HTTPRequest moveWith =
        DriveAPI::move(QStringLiteral("id1"), QStringLiteral("src"), QStringLiteral("dst"));
    EXPECT_EQ(queryNames(moveWith), (QStringList{"addParents", "fields", "removeParents"}));
    EXPECT_EQ(query(moveWith, "removeParents"), "src");

    // Trashing is a PATCH that sets trashed and asks back only id and trashed.
    const HTTPRequest trash = DriveAPI::trash(QStringLiteral("id1"));
    EXPECT_EQ(trash.method, "PATCH");
    EXPECT_EQ(query(trash, "fields"), "id,trashed");
    EXPECT_EQ(trash.body, R"({"trashed":true})");
}

TEST(DriveAPI, DownloadsRangesExportsAndAbout) {
    // The second ByteRange value is one past the last byte while the Range header's end is
    // inclusive: {0, 65536} gives bytes=0-65535 and {10, 11} gives the single byte 10.
    const HTTPRequest range = DriveAPI::range(QStringLiteral("f1"), ByteRange{0, 65536});
    EXPECT_EQ(range.headers.value("Range"), "bytes=0-65535");
    EXPECT_EQ(query(range, "alt"), "media");
    EXPECT_EQ(DriveAPI::range(QStringLiteral("f1"), ByteRange{10, 11}).headers.value("Range"),
              "bytes=10-10");

    // Export uses the files/{id}/export path, with the wanted type passed as mimeType.
    const HTTPRequest exported =
        DriveAPI::exportFile(QStringLiteral("doc"), QStringLiteral("application/pdf"));
    EXPECT_EQ(exported.url.path(), "/drive/v3/files/doc/export");
    EXPECT_EQ(query(exported, "mimeType"), "application/pdf");

    // About asks only for the user's identity fields and the storage quota.
    const HTTPRequest about = DriveAPI::about();
    EXPECT_EQ(about.url.path(), "/drive/v3/about");
    EXPECT_EQ(query(about, "fields"), "user(displayName,emailAddress,permissionId),storageQuota");

    // What moves a file's content is held to a least speed, not to a call's deadline.
    for (const HTTPRequest& content : {range, exported, DriveAPI::download(QStringLiteral("f1"))})
        EXPECT_TRUE(content.movesContent) << content.url.toString().toStdString();
    // Metadata calls are not flagged, and neither is a thumbnail request even though it fetches
    // image bytes.
    for (const HTTPRequest& call :
         {about, DriveAPI::list({}, {}), DriveAPI::search(QStringLiteral("q"), {}),
          DriveAPI::thumbnail(QUrl("https://x/y=s1"), 5)})
        EXPECT_FALSE(call.movesContent) << call.url.toString().toStdString();
}

// A resumable upload opens with a POST to the upload host that carries the metadata as its body
// and the file's type and length in X-Upload headers; status queries and chunks then go to the
// session URL.
TEST(DriveAPI, ResumableUploadRequests) {
    LocalFile file{QUrl::fromLocalFile("/tmp/x.bin"), QStringLiteral("report.pdf"), 20000000,
                   QStringLiteral("application/pdf")};
    const HTTPRequest start = DriveAPI::initiateResumableUpload(file, std::nullopt);
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.url.toString(QUrl::RemoveQuery),
              "https://www.googleapis.com/upload/drive/v3/files");
    EXPECT_EQ(queryNames(start), (QStringList{"uploadType", "fields"}));
    EXPECT_EQ(query(start, "uploadType"), "resumable");
    // Beyond the usual item fields, the upload asks for md5Checksum.
    EXPECT_EQ(query(start, "fields"), "id,name,mimeType,size,modifiedTime,parents,webViewLink,"
                                      "thumbnailLink,md5Checksum");
    EXPECT_EQ(start.headers.value("X-Upload-Content-Type"), "application/pdf");
    EXPECT_EQ(start.headers.value("X-Upload-Content-Length"), "20000000");
    EXPECT_EQ(start.body, R"({"name":"report.pdf","parents":["root"]})");

    const QUrl session(
        "https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=abc");
    const HTTPRequest status = DriveAPI::uploadStatus(session, 20000000);
    EXPECT_EQ(status.method, "PUT");
    EXPECT_EQ(status.url, session);
    EXPECT_EQ(status.headers.value("Content-Length"), "0");
    EXPECT_EQ(status.headers.value("Content-Range"), "bytes */20000000");

    // A chunk's Content-Range end is inclusive: offset 0 with length 8388608 gives 0-8388607 of
    // 20000000.
    const HTTPRequest chunk = DriveAPI::uploadChunk(session, 0, 8388608, 20000000);
    EXPECT_EQ(chunk.headers.value("Content-Range"), "bytes 0-8388607/20000000");
    EXPECT_EQ(chunk.headers.value("Content-Length"), "8388608");
    // A zero-length file sends no Content-Range, because the inclusive end would be -1.
    const HTTPRequest empty = DriveAPI::uploadChunk(session, 0, 0, 0);
    EXPECT_EQ(empty.headers.value("Content-Length"), "0");
    EXPECT_FALSE(empty.headers.contains("Content-Range"));

    // Every request listed, the upload steps included, carries a 60-second timeout.
    for (const HTTPRequest& request :
         {start, status, chunk, DriveAPI::list({}, {}), DriveAPI::about(),
          DriveAPI::thumbnail(QUrl("https://x/y=s1"), 5)})
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
}

// The size is replaced only when "=s" and digits end the link: "=s220" becomes "=s512", while
// "=s220-c" (options after the size) and a link with no size are left as they are.
TEST(DriveAPI, ThumbnailLinksGetTheAskedSizeOnlyAtTheEnd) {
    const struct {
        const char* link;
        const char* expected;
    } cases[] = {
        {"https://lh3.googleusercontent.com/t/abc=s220",
         "https://lh3.googleusercontent.com/t/abc=s512"},
        {"https://lh3.googleusercontent.com/t/abc=s220-c",
         "https://lh3.googleusercontent.com/t/abc=s220-c"},
        {"https://lh3.googleusercontent.com/t/abc", "https://lh3.googleusercontent.com/t/abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveAPI::thumbnail(QUrl(c.link), 512).url.toString(), c.expected) << c.link;
}

// nextOffset returns the Range header's inclusive end plus one: "bytes=0-8388607" gives 8388608. A
// missing, malformed or non-numeric header, or an end whose plus one would overflow qint64, gives
// 0. A trailing space is accepted.
TEST(DriveAPI, NextOffsetFromRangeHeaders) {
    const struct {
        std::optional<QByteArray> header;
        qint64 expected;
    } cases[] = {
        {std::nullopt, 0},
        {QByteArray("bytes=0-0"), 1},
        {QByteArray("bytes=0-"), 0},
        {QByteArray("bytes=0-abc"), 0},
        {QByteArray("bytes=0-99 "), 100},
        {QByteArray("bytes=0-8388607"), 8388608},
        {QByteArray("nothing"), 0},
        {QByteArray("bytes=0-") + QByteArray::number(std::numeric_limits<qint64>::max()), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveAPI::nextOffset(c.header), c.expected)
            << c.header.value_or("<none>").constData();
}

// ---- Models -------------------------------------------------------------------------------

TEST(DriveModels, FileResourcesBecomeItems) {
    // A fresh account id shows that the item's ref pairs the given account with the Drive file id.
    const QUuid account = QUuid::createUuid();
    // Unknown keys such as "extra" are ignored; size arrives as a JSON string and becomes an
    // integer, and the time keeps its milliseconds in UTC.
    const auto full =
        DriveFile::decode(R"({"id":"f1","name":"a.txt","mimeType":"text/plain","size":"12345",
        "modifiedTime":"2024-05-01T12:34:56.789Z","parents":["p1"],"webViewLink":"https://drive.google.com/x",
        "thumbnailLink":"https://lh3.googleusercontent.com/t/f1=s220","extra":1})");
    ASSERT_TRUE(full);
    const FileItem item = full->item(account);
    EXPECT_EQ(item.ref, (FileRef{account, "f1"}));
    EXPECT_EQ(item.sizeBytes, 12345);
    EXPECT_EQ(item.modifiedAt,
              QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), QTimeZone::utc()));
    EXPECT_EQ(item.parentIDs, QList<QString>{"p1"});
    EXPECT_EQ(item.thumbnailURL, QUrl("https://lh3.googleusercontent.com/t/f1=s220"));

    // Absent optional fields give nullopt or an empty list rather than failing the record.
    const FileItem bare =
        DriveFile::decode(R"({"id":"f2","name":"b","mimeType":"x/y"})")->item(account);
    EXPECT_EQ(bare.sizeBytes, std::nullopt);
    EXPECT_EQ(bare.modifiedAt, std::nullopt);
    EXPECT_TRUE(bare.parentIDs.isEmpty());
    EXPECT_EQ(bare.webViewURL, std::nullopt);

    // A size string that is not plain digits (empty, letters, a leading space, a decimal point)
    // becomes nullopt while the record itself still decodes.
    for (const char* size : {"", "12a", " 1", "1.5"})
        EXPECT_EQ(DriveFile::decode(QByteArray(R"({"id":"f","name":"n","mimeType":"m","size":")") +
                                    size + "\"}")
                      ->item(account)
                      .sizeBytes,
                  std::nullopt)
            << size;
    // Strict: a missing required key or a present key of the wrong type fails the record.
    EXPECT_FALSE(DriveFile::decode(R"({"id":"f","name":"n"})"));
    // A numeric size, being the wrong JSON type, fails the whole record, unlike a string size that
    // merely fails to parse.
    EXPECT_FALSE(DriveFile::decode(R"({"id":"f","name":"n","mimeType":"m","size":12})"));
    EXPECT_FALSE(DriveFile::decode("<html>"));

    // A page without "files" still decodes, with files absent, but a single undecodable file fails
    // the whole page.
    const auto page = DriveFileList::decode(R"({"nextPageToken":"t2"})");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->files);
    EXPECT_EQ(page->nextPageToken, "t2");
    EXPECT_FALSE(DriveFileList::decode(R"({"files":[{"id":"x"}]})"));
}

// Only a full date and time with "T" and a trailing "Z" parses, with or without fractional
// seconds. A date alone, a space separator, month 13, empty input and garbage all fail.
TEST(DriveModels, DatesAreStrictISO8601) {
    EXPECT_EQ(DriveDate::parse("2024-05-01T12:34:56Z"),
              QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), QTimeZone::utc()));
    EXPECT_TRUE(DriveDate::parse("2024-05-01T12:34:56.789Z"));
    for (const char* bad :
         {"2024-05-01", "2024-05-01 12:34:56Z", "2024-13-01T00:00:00Z", "", "garbage"})
        EXPECT_FALSE(DriveDate::parse(bad)) << bad;
}

TEST(DriveModels, AboutQuota) {
    // Quota figures arrive as strings. A missing usage counts as 0, a missing limit or drive
    // figure stays nullopt, and a reply without storageQuota has no quota at all.
    const auto only = DriveAbout::decode(R"({"storageQuota":{"usage":"1024"}})");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->quota(), (StorageQuota{1024, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(DriveAbout::decode(R"({"storageQuota":{}})")->quota()->usedBytes, 0);
    EXPECT_EQ(DriveAbout::decode(R"({"user":{}})")->quota(), std::nullopt);
    const auto full = DriveAbout::decode(R"({"user":{"emailAddress":"a@b","permissionId":"p"},
        "storageQuota":{"limit":"100","usage":"50","usageInDrive":"40","usageInDriveTrash":"5"}})");
    // The expected StorageQuota lists used, limit, in-drive and in-trash bytes, taken from usage,
    // limit, usageInDrive and usageInDriveTrash.
    EXPECT_EQ(full->quota(), (StorageQuota{50, 100, 40, 5}));
    EXPECT_EQ(full->user->permissionId, "p");
}

TEST(DriveErrorMapper, StatusAndReasonTable) {
    // Builds a 403-shaped error body whose errors array holds the given reasons in order; the
    // first flag keeps the array free of a leading comma.
    const auto body = [](std::initializer_list<const char*> reasons) {
        QByteArray json = R"({"error":{"code":403,"errors":[)";
        bool first = true;
        for (const char* reason : reasons) {
            json += (first ? "" : ",") + QByteArray(R"({"reason":")") + reason + "\"}";
            first = false;
        }
        return json + "]}}";
    };
    // For 403 the reason list decides the code, and reasons match case-sensitively, so
    // "RateLimitExceeded" and a non-JSON body both fall back to permissionDenied. For other
    // statuses the body plays no part: 401 means reauthRequired even with a quota reason, 500 and
    // 503 mean server, and 400, 409, 412, 416 and 302 mean invalidResponse.
    const struct {
        int status;
        QByteArray body;
        Code expected;
    } cases[] = {
        {403, body({"storageQuotaExceeded"}), Code::storageFull},
        {403, body({"rateLimitExceeded", "quotaExceeded"}), Code::storageFull},
        {403, body({"userRateLimitExceeded"}), Code::rateLimited},
        {403, body({"fileNotDownloadable"}), Code::unsupportedDownload},
        {403, body({"exportSizeLimitExceeded"}), Code::exportTooLarge},
        {403, body({"RateLimitExceeded"}), Code::permissionDenied},
        {403, "<html>nope</html>", Code::permissionDenied},
        {401, body({"storageQuotaExceeded"}), Code::reauthRequired},
        {404, {}, Code::notFound},
        {429, "whatever", Code::rateLimited},
        {500, {}, Code::server},
        {503, {}, Code::server},
        {400, {}, Code::invalidResponse},
        {409, {}, Code::invalidResponse},
        {412, {}, Code::invalidResponse},
        {416, {}, Code::invalidResponse},
        {302, {}, Code::invalidResponse},
    };
    // Each mismatch prints the status and body it came from.
    for (const auto& c : cases)
        EXPECT_EQ(DriveErrorMapper::map(c.status, c.body).code(), c.expected)
            << c.status << " " << c.body.constData();
}
