// The real libcurl client against loopback cpp-httplib servers.
#include "GoogleDriveProvider/HTTP/CurlHTTPClient.h"
#include "StorageCore/Concurrency/Cancellation.h"
#include "StorageCore/Concurrency/Completion.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunningTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using Code = StorageError::Code;
using namespace std::chrono_literals;

namespace {

/// What a route saw of the last request.
struct Seen {
    // Guards every field written by record, because server handlers call record on server threads
    // while the test thread reads the fields between calls.
    std::mutex mutex;
    httplib::Headers headers;
    std::string body;
    std::string method;
    // Number of requests recorded so far. Tests use it to prove that a request arrived once and
    // that a redirect or a refused slice added no further request.
    int count = 0;

    // Each call overwrites the previous request's headers, body and method, so a check made after
    // a client call sees only the latest request on this route.
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        headers = request.headers;
        body = request.body;
        method = request.method;
        ++count;
    }
    bool has(const std::string& name) {
        std::lock_guard lock(mutex);
        return headers.find(name) != headers.end();
    }
    // Returns an empty string when the header is absent, so an absent header never equals a
    // non-empty expected value. When a name repeats, the first entry find reaches is returned.
    std::string header(const std::string& name) {
        std::lock_guard lock(mutex);
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Deterministic lowercase filler. For example, i = 0 gives 'a', i = 1 gives (7 % 26) = 'h', and i
// = 251 gives (1757 + 1) % 26 = 16, which is 'q'. The i / 251 term shifts the 26-byte cycle every
// 251 bytes, so a slice read from the wrong offset is unlikely to match.
QByteArray pattern(qint64 size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7 + i / 251) % 26);
    return data;
}

// Includes hidden entries so that dot-prefixed partial files are counted. An empty list is how the
// tests prove that a failed or cancelled transfer left nothing behind.
QStringList filesIn(const QString& directory) {
    return QDir(directory).entryList(QDir::Files | QDir::Hidden);
}

/// A gate that a server handler waits on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Stays true once set, so a waitOpen that starts after release returns at once instead of
    // missing the notification.
    bool open = false;
    // The flag is set under the lock and all waiters are notified after the lock is dropped.
    // Several handlers may wait on the same gate.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    // The predicate form also covers spurious wake-ups and a release that happened before the wait
    // began.
    void waitOpen() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
};

/// Opens a gate and stops the server at the end of a test whose handlers wait on the gate:
/// declared before the client, it runs after the client closed its connections.
struct ReleaseAndStop {
    // Both members are references: the gate and the server must outlive this guard, which they do
    // as locals of the test and as a fixture member.
    Gate& gate;
    LoopbackHTTPServer& server;
    // Destroyed in reverse order of declaration, so this runs after the client declared below it.
    // The gate opens first, so that handlers blocked in waitOpen return before the server is
    // stopped.
    ~ReleaseAndStop() {
        gate.release();
        server.stop();
    }
};

// Members are destroyed in reverse order. The server goes first, then the options, then the
// temporary directory. Each test's client is a local, so it is gone before any of these.
class CurlHTTPClientTest : public ::testing::Test {
protected:
    // The destination path is never created by the test itself. Downloads only use its directory
    // for their partial files.
    void SetUp() override {
        ASSERT_TRUE(temporary.isValid());
        destination = temporary.filePath(QStringLiteral("download.bin"));
    }

    // Builds a request against the loopback server with empty headers and body. The method
    // defaults to GET, and tests that need another method pass it in.
    HTTPRequest request(const QString& path, QByteArray method = "GET") {
        HTTPRequest result;
        result.url = QUrl(server.url(path));
        result.method = std::move(method);
        return result;
    }

    QTemporaryDir temporary;
    /// Where downloads go: their partial files are made beside it.
    QString destination;
    // Tests change idleLimit, callDeadline and transferFloor here before they construct a client
    // from these options.
    CurlHTTPClient::Options options;
    LoopbackHTTPServer server;
};

TEST_F(CurlHTTPClientTest, EveryStatusIsReturnedWithItsBodyAndHeaders) {
    server.http.Get(
        R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            // The status comes from the digits captured in the path, so one route serves every
            // status in the loop below.
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Mixed-Case", "yes");
            // A 204 carries no content, so for that status only the header is checked.
            if (response.status != 204)
                response.set_content("body of " + std::string(request.matches[1]), "text/plain");
        });
    server.start();
    CurlHTTPClient client(options);

    // Covers success, client errors, rate limiting and server errors. Every one must come back as
    // a reply with its status, body and headers, not as an exception.
    for (const int status : {200, 201, 204, 400, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        const HTTPReply reply = client.send(request(QStringLiteral("/status/%1").arg(status)));
        EXPECT_EQ(reply.response.statusCode, status);
        if (status != 204) {
            EXPECT_EQ(reply.body, QByteArray("body of ") + QByteArray::number(status));
        }
        // Both spellings must find the header the server set in mixed case, so header lookup in
        // the reply does not depend on case.
        EXPECT_EQ(reply.response.headers.value("x-mixed-case"), QByteArray("yes"));
        EXPECT_EQ(reply.response.headers.value("X-MIXED-CASE"), QByteArray("yes"));
    }
}

TEST_F(CurlHTTPClientTest, RequestsToOneHostReuseTheConnection) {
    std::mutex mutex;
    std::set<int> clientPorts;
    server.http.Get("/ping", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        // remote_port is the client's local port. Five sequential requests that all show one port
        // travelled over one kept-alive connection.
        clientPorts.insert(request.remote_port);
        response.set_content("pong", "text/plain");
    });
    server.start();
    CurlHTTPClient client(options);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client.send(request(QStringLiteral("/ping"))).body, QByteArray("pong"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(clientPorts.size(), 1u);
    }

    // Many threads through one client at once: each call has handles of its own.
    std::atomic<int> answered = 0;
    std::vector<std::thread> threads;
    // 8 threads times 10 requests makes 80. Only replies whose body is exactly "pong" are counted,
    // so any failed or mixed-up reply lowers the total.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (client.send(request(QStringLiteral("/ping"))).body == "pong")
                    ++answered;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 80);
}

TEST_F(CurlHTTPClientTest, BodiesAreFramedByLengthWithoutExpectOrDefaultContentType) {
    Seen seen;
    const auto record = [&seen](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content("ok", "text/plain");
    };
    server.http.Post("/form", record);
    server.http.Put("/chunk", record);
    server.http.Patch("/json", record);
    server.http.Delete("/item", record);
    server.start();
    CurlHTTPClient client(options);

    // A form post carries its own type; the caller's Content-Length is replaced by the real one.
    HTTPRequest form = request(QStringLiteral("/form"), "POST");
    form.headers.set("Content-Type", "application/x-www-form-urlencoded");
    // The caller's value of 999 does not match the 9-byte body: "a=1" (3) + "&" (1) + "b=" (2) +
    // "%2B" (3). The server must see 9.
    form.headers.set("Content-Length", "999");
    form.headers.set("Authorization", "Bearer token-1");
    form.body = "a=1&b=%2B";
    EXPECT_EQ(client.send(form).response.statusCode, 200);
    EXPECT_EQ(seen.body, "a=1&b=%2B");
    EXPECT_EQ(seen.header("Content-Length"), "9");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(seen.has("Expect"));

    // A large chunk PUT: no Expect: 100-continue, no made-up Content-Type, exact length.
    const QByteArray chunk = pattern(2 * 1024 * 1024 + 3);
    HTTPRequest put = request(QStringLiteral("/chunk"), "PUT");
    put.headers.set("Content-Range", "bytes 0-2097154/9000000");
    EXPECT_EQ(client.upload(put, chunk).response.statusCode, 200);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(chunk.size()));
    EXPECT_EQ(seen.header("Content-Range"), "bytes 0-2097154/9000000");
    EXPECT_FALSE(seen.has("Expect"));
    // The caller set no Content-Type on this PUT, so its absence shows that the client adds none
    // of its own.
    EXPECT_FALSE(seen.has("Content-Type"));
    EXPECT_EQ(QByteArray::fromStdString(seen.body), chunk);

    // An empty PUT (a status query) still says Content-Length: 0.
    EXPECT_EQ(client.send(request(QStringLiteral("/chunk"), "PUT")).response.statusCode, 200);
    EXPECT_EQ(seen.header("Content-Length"), "0");

    HTTPRequest patch = request(QStringLiteral("/json"), "PATCH");
    patch.headers.set("Content-Type", "application/json; charset=UTF-8");
    patch.body = R"({"name":"x"})";
    EXPECT_EQ(client.send(patch).response.statusCode, 200);
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.body, R"({"name":"x"})");

    // The DELETE carries no body. Only the method the server saw is checked.
    EXPECT_EQ(client.send(request(QStringLiteral("/item"), "DELETE")).response.statusCode, 200);
    EXPECT_EQ(seen.method, "DELETE");
}

TEST_F(CurlHTTPClientTest, UploadReportsCumulativeProgressUpToTheBodyLength) {
    Seen seen;
    server.http.Put(
        "/upload", [&seen](const httplib::Request& request, httplib::Response& response) {
            seen.record(request);
            response.status = 308;
            // Echoes how much arrived. For the 3 × 1024 × 1024 + 17 = 3145745-byte body, this is
            // bytes=0-3145744.
            response.set_header("Range", "bytes=0-" + std::to_string(request.body.size() - 1));
            // Points to port 1 on loopback. A client that followed this 308 would not return the
            // 308 and its Range header to the caller.
            response.set_header("Location", "http://127.0.0.1:1/elsewhere");
        });
    server.start();
    CurlHTTPClient client(options);

    const QByteArray body = pattern(3 * 1024 * 1024 + 17);
    // Progress values are cumulative byte counts. They are appended under the mutex and only
    // inspected after upload returns.
    QList<qint64> reports;
    std::mutex mutex;
    const HTTPReply reply =
        client.upload(request(QStringLiteral("/upload"), "PUT"), body, [&](qint64 sent) {
            std::lock_guard lock(mutex);
            reports.append(sent);
        });

    // A 308 answer to a PUT is a status for the caller, never a redirect to follow.
    EXPECT_EQ(reply.response.statusCode, 308);
    EXPECT_EQ(reply.response.headers.value("Range"),
              QByteArray("bytes=0-") + QByteArray::number(body.size() - 1));
    EXPECT_EQ(seen.count, 1);
    ASSERT_FALSE(reports.isEmpty());
    // is_sorted accepts equal neighbours, so repeated reports of the same count pass. Only a count
    // that goes backwards fails.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GT(reports.first(), 0);
    EXPECT_EQ(reports.last(), body.size());
}

TEST_F(CurlHTTPClientTest, AProgressFunctionThatThrowsEndsTheUploadAndLeaksNothing) {
    server.http.Put("/upload", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("done", "text/plain");
    });
    // Lists this process's open descriptor numbers from /proc, which makes the check specific to
    // Linux. The lists are compared by name, not only by count.
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    };
    // Global set-up runs before the first snapshot, so any descriptors it keeps open appear in
    // both lists rather than as a leak.
    CurlHTTPClient::initialiseGlobally();
    // Taken before the server starts and compared after it stops, so the server's own sockets are
    // in neither list.
    const QStringList before = openDescriptors();
    server.start();
    {
        CurlHTTPClient client(options);
        const QByteArray body = pattern(2 * 1024 * 1024);
        // The exception thrown inside the progress callback must come out of upload as a
        // StorageError rather than being swallowed or ending the process.
        EXPECT_THROW(client.upload(request(QStringLiteral("/upload"), "PUT"), body,
                                   [](qint64) { throw StorageError(Code::localFileUnreadable); }),
                     StorageError);
        // The client stays usable.
        const HTTPReply reply = client.upload(request(QStringLiteral("/upload"), "PUT"), body);
        EXPECT_EQ(reply.response.statusCode, 200);
        EXPECT_EQ(reply.body, QByteArray("done"));
    }
    // With the client gone and the server stopped, every socket of the failed transfer is
    // closed again.
    server.stop();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(CurlHTTPClientTest, UploadStreamsASliceOfAFile) {
    Seen seen;
    server.http.Put("/upload",
                    [&seen](const httplib::Request& request, httplib::Response& response) {
                        seen.record(request);
                        response.set_content("done", "text/plain");
                    });
    server.start();
    CurlHTTPClient client(options);

    const QByteArray content = pattern(1024 * 1024 + 5);
    const QString path = temporary.filePath(QStringLiteral("local.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // One opened file serves both uploads below. Opening a missing path or a folder throws right
    // here, before any upload.
    const auto opened = ReadableFile::open(QFile::encodeName(path));
    qint64 last = 0;
    // Offset 262144 and length 600000 end at byte 862144, inside the 1048581-byte file. The server
    // must receive exactly that slice, and the final progress report must equal its length.
    const HTTPReply reply = client.upload(request(QStringLiteral("/upload"), "PUT"),
                                          HTTPBody::fromFile(opened, 262144, 600000),
                                          [&](qint64 sent) { last = sent; });
    EXPECT_EQ(reply.body, QByteArray("done"));
    EXPECT_EQ(QByteArray::fromStdString(seen.body), content.mid(262144, 600000));
    EXPECT_EQ(seen.header("Content-Length"), "600000");
    EXPECT_EQ(last, 600000);

    // A slice that runs past the end of the file is never sent; a missing file or a folder
    // cannot be opened at all.
    try {
        // Offset size − 10 with length 11 runs one byte past the end of the file. It must fail
        // with localFileUnreadable, and seen.count staying at 1 shows no request went out.
        client.upload(request(QStringLiteral("/upload"), "PUT"),
                      HTTPBody::fromFile(opened, content.size() - 10, 11));
        ADD_FAILURE() << "expected localFileUnreadable";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), Code::localFileUnreadable);
    }
    // One path that does not exist, and the temporary directory itself as a folder that is not a
    // file.
    for (const QString& unopenable : {temporary.filePath(QStringLiteral("no")), temporary.path()}) {
        try {
            ReadableFile::open(QFile::encodeName(unopenable));
            ADD_FAILURE() << "expected localFileUnreadable for " << unopenable.toStdString();
        } catch (const StorageError& error) {
            EXPECT_EQ(error.code(), Code::localFileUnreadable);
        }
    }
    EXPECT_EQ(seen.count, 1);
}

TEST_F(CurlHTTPClientTest, DownloadWritesAPrivatePartialFileBesideTheDestination) {
    const QByteArray content = pattern(700000);
    server.http.Get("/file", [&content](const httplib::Request&, httplib::Response& response) {
        response.set_content(content.toStdString(), "application/octet-stream");
    });
    server.http.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(R"({"error":{"code":404}})", "application/json");
    });
    server.start();
    CurlHTTPClient client(options);

    // Two downloads to the same destination must land in two different partial files, so
    // concurrent downloads cannot overwrite each other.
    const HTTPDownload first = client.download(request(QStringLiteral("/file")), destination);
    const HTTPDownload second = client.download(request(QStringLiteral("/file")), destination);
    EXPECT_EQ(first.response.statusCode, 200);
    EXPECT_NE(first.filePath, second.filePath);
    for (const HTTPDownload& download : {first, second}) {
        const QFileInfo info(download.filePath);
        EXPECT_EQ(info.absolutePath(), QFileInfo(temporary.path()).absoluteFilePath());
        // The name must be a hidden file holding an uppercase 8-4-4-4-12 hexadecimal identifier
        // and ending in .part.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.kelvanor-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-"
                                                      "F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.part$"))
                        .match(info.fileName())
                        .hasMatch())
            << info.fileName().toStdString();
        struct stat status {};
        ASSERT_EQ(::stat(download.filePath.toLocal8Bit().constData(), &status), 0);
        // Only the permission bits are compared. 0600 means the owner can read and write, and no
        // one else has any access.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        QFile file(download.filePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
    }

    // An error status is a normal result: its body is in the file for the caller to read.
    const HTTPDownload missing = client.download(request(QStringLiteral("/missing")), destination);
    EXPECT_EQ(missing.response.statusCode, 404);
    QFile file(missing.filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"error":{"code":404}})"));
}

TEST_F(CurlHTTPClientTest, FailedDownloadsLeaveNoFileBehind) {
    // The server promises more than it sends, then closes: a broken transfer.
    server.http.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
        // Declares 100000 bytes but writes 5000 on the first call. At the next call the offset is
        // 5000, so it returns false and the connection closes mid-body.
        response.set_content_provider(100000, "application/octet-stream",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0)
                                              return false; // abort the connection mid-body
                                          const std::string part(5000, 'x');
                                          sink.write(part.data(), part.size());
                                          return true;
                                      });
    });
    server.http.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        // The Location uses a non-HTTP scheme. Following it must not produce a reply; the download
        // fails with invalidResponse instead.
        response.set_header("Location", "file:///etc/hostname");
    });
    server.start();
    CurlHTTPClient client(options);

    EXPECT_THROW(client.download(request(QStringLiteral("/broken")), destination),
                 HTTPTransportError);
    // A redirect to a non-HTTP scheme gives no HTTP response at all.
    try {
        client.download(request(QStringLiteral("/to-file")), destination);
        ADD_FAILURE() << "expected invalidResponse";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.code(), Code::invalidResponse);
    }
    // Neither the broken transfer nor the refused redirect leaves a partial file in the directory.
    EXPECT_EQ(filesIn(temporary.path()), QStringList());

    // Not http or https from the start: refused before anything is created.
    HTTPRequest local;
    local.url = QUrl(QStringLiteral("file:///etc/hostname"));
    // Both send and download must refuse a file URL with invalidResponse. The check that follows
    // shows download created no file first.
    for (const auto& call : {std::function<void()>([&] { client.send(local); }),
                             std::function<void()>([&] { client.download(local, destination); })}) {
        try {
            call();
            ADD_FAILURE() << "expected invalidResponse";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.code(), Code::invalidResponse);
        }
    }
    EXPECT_EQ(filesIn(temporary.path()), QStringList());
}

TEST_F(CurlHTTPClientTest, CancellationEndsATransferPromptlyAndLeavesNoFile) {
    Gate requestArrived;
    Gate finish;
    server.http.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        // The first call writes 1000 bytes and opens requestArrived. Every later call writes and
        // then blocks on finish, so the body stalls far short of its declared 10 MB.
        response.set_content_provider(10'000'000, "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          const std::string part(1000, 'y');
                                          sink.write(part.data(), part.size());
                                          if (offset == 0)
                                              requestArrived.release();
                                          else
                                              finish.waitOpen(); // then stall until the test ends
                                          return true;
                                      });
    });
    // Reads the whole body and then withholds the answer until the test ends, so the upload can be
    // cancelled while it waits for the answer.
    server.http.Put("/slow-upload", [&](const httplib::Request&, httplib::Response& response) {
        finish.waitOpen();
        response.set_content("late", "text/plain");
    });
    server.start();
    // Declared after server.start and before the client, so the gate opens and the server stops
    // only after the client has been destroyed.
    ReleaseAndStop releaseAndStop{finish, server}; // after the client is gone
    CurlHTTPClient client(options);

    {
        Running<HTTPDownload> download(
            [&] { return client.download(request(QStringLiteral("/slow")), destination); });
        // Cancelling only after the server has started sending makes the cancellation hit a
        // transfer in progress, not one still connecting.
        requestArrived.waitOpen();
        download.cancel();
        try {
            download.wait();
            ADD_FAILURE() << "expected cancelled";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.code(), Code::cancelled);
        }
    }
    // The partial file of the cancelled download was removed.
    EXPECT_EQ(filesIn(temporary.path()), QStringList());

    // Cancelling while waiting for the answer to an upload.
    std::atomic<qint64> sent = 0;
    const QByteArray body = pattern(10000);
    Gate bodySent;
    {
        Running<HTTPReply> upload([&] {
            return client.upload(request(QStringLiteral("/slow-upload"), "PUT"), body,
                                 [&](qint64 bytes) {
                                     sent = bytes;
                                     if (bytes == body.size())
                                         bodySent.release();
                                 });
        });
        bodySent.waitOpen();
        upload.cancel();
        // Only the exception type is required here; the code is not checked, unlike the download
        // above.
        EXPECT_THROW(upload.wait(), StorageError);
    }
    // The last progress value shows that the whole body had been sent before cancellation.
    EXPECT_EQ(sent, body.size());
}

TEST_F(CurlHTTPClientTest, AnIdleTransferTimesOutButASteadySlowOneDoesNot) {
    Gate finish;
    server.http.Get("/stall", [&](const httplib::Request&, httplib::Response& response) {
        // Sends 3000 bytes and then blocks until the test ends. With idleLimit at 1000 ms, more
        // than a second passes with no bytes, and the client must give up.
        response.set_content_provider(100000, "application/octet-stream",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) {
                                              finish.waitOpen();
                                              return false;
                                          }
                                          const std::string part(3000, 'z');
                                          sink.write(part.data(), part.size());
                                          return true;
                                      });
    });
    server.http.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
        // About 2 seconds in all, a few bytes every 150 ms: never idle for a second.
        response.set_content_provider(14, "text/plain",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(150ms);
                                          sink.write("a", 1);
                                          return true;
                                      });
    });
    server.start();
    // Set before the client is constructed from these options.
    options.idleLimit = 1000ms;
    ReleaseAndStop releaseAndStop{finish, server}; // after the client is gone
    CurlHTTPClient client(options);

    try {
        client.download(request(QStringLiteral("/stall")), destination);
        ADD_FAILURE() << "expected a time-out";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut);
        // A time-out of the timedOut kind converts to the network storage code.
        EXPECT_EQ(error.toStorageError().code(), Code::network);
    }
    EXPECT_EQ(filesIn(temporary.path()), QStringList());

    const HTTPReply reply = client.send(request(QStringLiteral("/trickle")));
    EXPECT_EQ(reply.response.statusCode, 200);
    EXPECT_EQ(reply.body, QByteArray(14, 'a'));
}

TEST_F(CurlHTTPClientTest, ATricklingServerEndsACallAtItsDeadlineAndATransferBelowItsFloor) {
    // A byte every 50 ms for 3 s: never idle, far below the floor, longer than the deadline.
    server.http.Get("/drip", [](const httplib::Request&, httplib::Response& response) {
        // 60 bytes at 50 ms each makes 3 s at 20 bytes a second. Returning sink.write's result
        // stops the provider once the client has gone.
        response.set_content_provider(60, "application/octet-stream",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(50ms);
                                          return sink.write("d", 1);
                                      });
    });
    // 500 kB/s for about a second: well above the floor, longer than the deadline.
    server.http.Get("/steady", [](const httplib::Request&, httplib::Response& response) {
        // 500000 bytes in 10000-byte parts every 20 ms makes 50 parts over about 1 s, longer than
        // the 400 ms call deadline.
        response.set_content_provider(500 * 1000, "application/octet-stream",
                                      [](size_t, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(20ms);
                                          const std::string part(10 * 1000, 's');
                                          return sink.write(part.data(), part.size());
                                      });
    });
    // Takes at most 4 kB every 100 ms, through a receive buffer kept small (set below), until
    // the test ends (the system would go on delivering what the client left in its buffer).
    const auto sipping = std::make_shared<std::atomic<bool>>(true);
    // Owns a null pointer, but its deleter still runs when this local is destroyed at the end of
    // the test. It clears the flag, so the reader's callback returns false and the /sip handler
    // can finish.
    const std::shared_ptr<void> stopSipping(nullptr, [sipping](void*) { *sipping = false; });
    server.http.Put("/sip", [sipping](const httplib::Request&, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
        // Each piece delivered to the handler costs 100 ms, which keeps the upload's rate low.
        // Returning false once the flag is cleared stops the read.
        reader([sipping](const char*, size_t) {
            std::this_thread::sleep_for(100ms);
            return sipping->load();
        });
        response.set_content("late", "text/plain");
    });
    // SO_REUSEADDR is set alongside the small receive buffer. The buffer keeps the kernel from
    // taking megabytes of the upload on the server's behalf, which would let the sender's rate
    // look healthy.
    server.http.set_socket_options([](socket_t socket) {
        const int yes = 1;
        const int small = 8192; // accepted connections inherit it: no window of megabytes
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    });
    server.start();
    options.callDeadline = 400ms;
    // Both limits are set before the client is built. The deadline is far shorter than the 3 s
    // drip, and the floor is far above its 20 bytes a second.
    options.transferFloor = {100 * 1000, 300ms};
    CurlHTTPClient client(options);

    // 6 MB: more than the sender's buffer takes before the server's slow reading holds it.
    const QByteArray body = pattern(6 * 1024 * 1024);
    HTTPRequest rangeRead = request(QStringLiteral("/drip"));
    // Marks this GET as moving content. It must still be ended by the slow drip, and the /steady
    // check below shows the deadline alone does not end such requests.
    rangeRead.movesContent = true;
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"a call", [&] { client.send(request(QStringLiteral("/drip"))); }},
        {"a range read", [&] { client.send(rangeRead); }},
        {"a download", [&] { client.download(request(QStringLiteral("/drip")), destination); }},
        {"an upload", [&] { client.upload(request(QStringLiteral("/sip"), "PUT"), body); }},
    };
    // Every case must end with a timedOut transport error whose storage presentation carries the
    // interrupted-connection title.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "expected the trickle to be ended";
        } catch (const HTTPTransportError& error) {
            EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut);
            EXPECT_EQ(error.toStorageError().presentation().title,
                      QStringLiteral("The connection was interrupted."));
        }
    }
    // The download among the cases left no partial file behind.
    EXPECT_EQ(filesIn(temporary.path()), QStringList());

    // A transfer that keeps its pace is not held to a call's deadline.
    const HTTPDownload steady = client.download(request(QStringLiteral("/steady")), destination);
    EXPECT_EQ(steady.response.statusCode, 200);
    EXPECT_EQ(QFileInfo(steady.filePath).size(), 500 * 1000);
    HTTPRequest steadyRange = request(QStringLiteral("/steady"));
    steadyRange.movesContent = true;
    EXPECT_EQ(client.send(steadyRange).body.size(), 500 * 1000);
}

TEST_F(CurlHTTPClientTest, RedirectsAreFollowedForGetOnlyAndNeverCarryAuthorizationElsewhere) {
    // Another loopback address, so the URL names a different host while staying on this machine.
    LoopbackHTTPServer other("127.0.0.2"); // loopback too, but another host
    Seen sameHost;
    Seen otherHost;
    other.http.Get("/landing",
                   [&otherHost](const httplib::Request& request, httplib::Response& response) {
                       otherHost.record(request);
                       response.set_content("other host", "text/plain");
                   });
    other.start();
    server.http.Get("/away", [&other](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        // An absolute Location on the other host, so following it crosses hosts.
        response.set_header("Location", other.url(QStringLiteral("/landing")).toStdString());
    });
    server.http.Get("/here", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        // A relative Location that resolves on the same host and port.
        response.set_header("Location", "/landing");
    });
    server.http.Get("/landing",
                    [&sameHost](const httplib::Request& request, httplib::Response& response) {
                        sameHost.record(request);
                        response.set_content("same host", "text/plain");
                    });
    // A POST to the same path also redirects, to check that it is not followed.
    server.http.Post("/away", [&other](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", other.url(QStringLiteral("/landing")).toStdString());
    });
    server.start();
    CurlHTTPClient client(options);

    HTTPRequest away = request(QStringLiteral("/away"));
    away.headers.set("Authorization", "Bearer secret-token");
    const HTTPReply moved = client.send(away);
    EXPECT_EQ(moved.response.statusCode, 200);
    EXPECT_EQ(moved.body, QByteArray("other host"));
    // The reply's URL reports where the redirect ended, not the original request URL.
    EXPECT_EQ(moved.response.url.host(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(otherHost.count, 1);
    // The bearer token set on the request must be dropped when the redirect leads to another host.
    EXPECT_FALSE(otherHost.has("Authorization"));

    HTTPRequest here = request(QStringLiteral("/here"));
    here.headers.set("Authorization", "Bearer secret-token");
    EXPECT_EQ(client.send(here).body, QByteArray("same host"));
    // On the same host, the Authorization header is kept through the redirect.
    EXPECT_EQ(sameHost.header("Authorization"), "Bearer secret-token");

    // Anything but GET returns the redirect itself.
    HTTPRequest post = request(QStringLiteral("/away"), "POST");
    post.body = "x=1";
    // A POST returns the 302 itself, and otherHost.count staying at 1 shows no request reached the
    // other host.
    EXPECT_EQ(client.send(post).response.statusCode, 302);
    EXPECT_EQ(otherHost.count, 1);
}

TEST_F(CurlHTTPClientTest, ARefusedConnectionIsATransportError) {
    // A port bound and held here without listening: connections to it are refused, and no
    // other process (tests run side by side) can take it meanwhile.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    const auto closeProbe = qScopeGuard([probe] { ::close(probe); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);

    CurlHTTPClient client(options);
    HTTPRequest refused;
    // ntohs turns the port read back by getsockname from network byte order into a number for the
    // URL.
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(ntohs(address.sin_port)));
    try {
        client.download(refused, destination);
        ADD_FAILURE() << "expected a transport error";
    } catch (const HTTPTransportError& error) {
        // toStorageError applied to the exception in flight maps this refused connection to the
        // network code.
        EXPECT_EQ(toStorageError(std::current_exception()).code(), Code::network);
    }
    EXPECT_EQ(filesIn(temporary.path()), QStringList());

    // The general conversion at the module border.
    EXPECT_EQ(toStorageError(std::make_exception_ptr(HTTPTransportError(
                                 HTTPTransportError::Kind::offline, 6, QStringLiteral("x"))))
                  .code(),
              Code::offline);
    EXPECT_EQ(toStorageError(std::make_exception_ptr(StorageError(Code::cancelled))).code(),
              Code::cancelled);
    EXPECT_EQ(toStorageError(std::make_exception_ptr(std::runtime_error("x"))).code(),
              Code::network);
}

TEST_F(CurlHTTPClientTest, ARequestThatMustNotBeRepeatedIsSentOnceWhenItsAnswerIsLost) {
    // The server acts on the request and closes the connection before answering it. On a
    // reused connection libcurl would send the request again unasked; a folder would be made
    // twice, a single-use code replayed.
    std::mutex mutex;
    std::map<std::string, int> handled;
    std::set<int> clientPorts;
    // The handler is registered before the server starts, but the port is known only afterwards.
    // The pointer is set at 714, before the first request that reads it.
    const int* port = nullptr;
    server.http.Get("/ping", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        clientPorts.insert(request.remote_port);
        response.set_content("pong", "text/plain");
    });
    // Counts arrivals per method and body. The first arrival of each goes to closeWithoutAnswer
    // instead of getting content, and any repeat would be answered "done".
    const auto act = [&](const httplib::Request& request, httplib::Response& response) {
        int seen;
        {
            std::lock_guard lock(mutex);
            seen = ++handled[request.method + " " + request.body];
            clientPorts.insert(request.remote_port);
        }
        if (seen == 1)
            EXPECT_TRUE(closeWithoutAnswer(request, *port));
        else
            response.set_content("done", "text/plain");
    };
    server.http.Post("/act", act);
    server.http.Patch("/act", act);
    server.start();
    const int serverPort = server.port();
    port = &serverPort;
    CurlHTTPClient client(options);

    struct Case {
        QByteArray method;
        QByteArray body;
    };
    for (const Case& c :
         {Case{"POST", "name=folder"}, Case{"POST", ""}, Case{"PATCH", "{\"name\":\"renamed\"}"}}) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.body.toStdString());
        // A kept-alive connection to the host first.
        ASSERT_EQ(client.send(request(QStringLiteral("/ping"))).body, QByteArray("pong"));
        HTTPRequest act = request(QStringLiteral("/act"), c.method);
        act.body = c.body;
        try {
            // The lost answer must surface as a transport error with the network code, never as a
            // reply.
            client.send(act);
            ADD_FAILURE() << "a lost answer was reported as an answer";
        } catch (const HTTPTransportError& error) {
            EXPECT_EQ(error.toStorageError().code(), Code::network);
        }
        std::lock_guard lock(mutex);
        // Exactly one arrival means the client did not send the request again on its own.
        EXPECT_EQ(handled[c.method.toStdString() + " " + c.body.toStdString()], 1);
    }
    // Idempotent requests still reuse the connection.
    {
        std::lock_guard lock(mutex);
        // Forgets the ports seen so far, so the next check counts only the connections used after
        // the failures.
        clientPorts.clear();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.send(request(QStringLiteral("/ping"))).body, QByteArray("pong"));
    std::lock_guard lock(mutex);
    // Three GETs over a single port show that plain requests still reuse a connection after the
    // lost answers.
    EXPECT_EQ(clientPorts.size(), 1u);
}

} // namespace
