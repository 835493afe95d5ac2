/*
 * Makes throwaway certificates with openssl and serves scripted HTTPS answers, whole or broken
 * off, from a thread of its own. The constructor loads an identity, starts the thread and blocks
 * until the server listens, so the address is valid as soon as the object exists. Tests set routes
 * and read back requests while the server thread looks up and records them; both sides meet in one
 * shared state behind a mutex. A connection gathers bytes until the request head is complete, then
 * gets its answer and the scripted ending. Destruction removes the server on its own thread before
 * that thread stops.
 */
#pragma once

// A small HTTPS server on 127.0.0.1 for the update client's tests, with a certificate
// authority and server certificates made by openssl in a temporary folder. It runs on a
// thread of its own and answers each path with a scripted response.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#include <vector>

#include "core/child_process.h"

namespace veilmark::test {

// One certificate with its key, as files.
struct CertFiles
{
    QString cert;
    QString key;
};

// The authority the tests trust, a server certificate it signed for 127.0.0.1, one it signed
// for another name, and a self-signed one for 127.0.0.1 that nothing trusts.
struct TestCertificates
{
    QString ca_cert;
    CertFiles good;
    CertFiles wrong_name;
    CertFiles untrusted;

    QList<QSslCertificate> ca() const { return QSslCertificate::fromPath(ca_cert); }
};

// A non-zero exit and a failed start both become a non-fatal test failure, so no ChildRunError
// leaves this function. The certificate steps below ignore the result and go on, so one broken
// step can be followed by further failures.
inline bool run_openssl(const QStringList& args)
{
    try {
        const ChildProcess::Output out = run_child(QStringLiteral("openssl"), args, 60.0);
        if (out.returncode == 0) return true;
        ADD_FAILURE() << "openssl " << args.join(QLatin1Char(' ')).toStdString() << "\n" << out.err;
    } catch (const ChildRunError& e) {
        ADD_FAILURE() << "openssl could not run: " << e.what();
    }
    return false;
}

// The certificates are made on the first call and reused until the process ends. The folder is a
// static declared before them, so it exists when the paths are built and is deleted only at exit.
inline const TestCertificates& test_certificates()
{
    static QTemporaryDir dir;
    static const TestCertificates made = [] {
        const auto at = [](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        // -nodes leaves the keys without a passphrase, because the server reads them without
        // giving one.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        TestCertificates c{at("ca.crt"), {at("good.crt"), at("good.key")}, {at("wrong.crt"), at("wrong.key")},
                           {at("untrusted.crt"), at("untrusted.key")}};
        // The authority comes first, since both signed certificates need its certificate and
        // ca.key. CA:TRUE and keyCertSign are what allow a verifier to accept it as an issuer.
        run_openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), at("ca.key"), QStringLiteral("-out"), c.ca_cert,
                                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=Veilmark Test Authority"), QStringLiteral("-addext"),
                                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
        const auto signed_by_ca = [&](const CertFiles& files, const char* san) {
            const QString csr = files.cert + QStringLiteral(".csr");
            const QString ext = files.cert + QStringLiteral(".ext");
            QFile f(ext);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray("subjectAltName=") + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
            // Closing flushes the text to disk before openssl reads it.
            f.close();
            run_openssl(QStringList{QStringLiteral("req")} + ec +
                        QStringList{QStringLiteral("-keyout"), files.key, QStringLiteral("-out"), csr,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Veilmark Test Server")});
            run_openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                         QStringLiteral("-CA"), c.ca_cert, QStringLiteral("-CAkey"), at("ca.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), files.cert,
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext});
        };
        signed_by_ca(c.good, "IP:127.0.0.1");
        signed_by_ca(c.wrong_name, "DNS:elsewhere.invalid");
        // Here the address is right and only the trust is missing: the certificate signs itself
        // and is not among those returned by ca().
        run_openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), c.untrusted.key, QStringLiteral("-out"),
                                c.untrusted.cert, QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=Veilmark Test Stranger"),
                                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        return c;
    }();
    return made;
}

class LocalHttpsServer
{
public:
    // How an answer ends after its body: a clean close, a connection reset, bytes that are
    // no TLS record (a corrupted stream), or no end at all.
    enum class End { Close, Reset, Corrupt, Stall };

    // Values of Response::length besides a size of its own.
    static constexpr qint64 BODY_SIZE = -1;
    static constexpr qint64 NO_LENGTH = -2; // no Content-Length: the close ends the body

    struct Response
    {
        // The defaults give an empty 200 answer with a true length and a clean close. The
        // constructor is implicit, so a braced list such as {404, "not here"} is enough.
        Response(int status_ = 200, QByteArray body_ = {}, qint64 length_ = BODY_SIZE, End end_ = End::Close)
            : status(status_), body(std::move(body_)), length(length_), end(end_) {}
        int status;
        QByteArray body;
        // It may differ from the body to script a broken download: a 4-byte body announced as 10
        // and then closed leaves the client 6 bytes short.
        qint64 length; // the announced size
        End end;
        QByteArray location = {}; // sent as "Location" when set
    };

    struct Request
    {
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    // The server must be created on the thread that handles its events, so the work is sent to
    // context_, which lives there. The blocking call ensures that port_ is written before the
    // constructor returns.
    explicit LocalHttpsServer(const CertFiles& identity)
    {
        QFile cert_file(identity.cert), key_file(identity.key);
        EXPECT_TRUE(cert_file.open(QIODevice::ReadOnly) && key_file.open(QIODevice::ReadOnly));
        state_->cert = QSslCertificate(cert_file.readAll(), QSsl::Pem);
        state_->key = QSslKey(key_file.readAll(), QSsl::Ec, QSsl::Pem);
        EXPECT_FALSE(state_->cert.isNull());
        EXPECT_FALSE(state_->key.isNull());
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                server_ = new Server(state_);
                // Port 0 lets the system pick a free port, so several servers can run at once.
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    // The server and the sockets it owns as children are deleted on their own thread, while its
    // event loop still runs. Only then may the loop be ended and the thread joined.
    ~LocalHttpsServer()
    {
        QMetaObject::invokeMethod(&context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString root() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

    // The path is matched without its query, so a route for "/a" also answers "/a?x=1". A second
    // call for the same path replaces the answer, even while the server is running.
    void route(const QByteArray& path, Response response)
    {
        QMutexLocker lock(&state_->mutex);
        state_->routes[path] = std::move(response);
    }

    // Returns a copy, because the server thread may append to the list as soon as the lock is
    // released.
    std::vector<Request> requests() const
    {
        QMutexLocker lock(&state_->mutex);
        return state_->requests;
    }

private:
    // The mutex guards routes and requests. The certificate and key are set before the server
    // exists and not changed afterwards, so they are read without it.
    struct State
    {
        QMutex mutex;
        QSslCertificate cert;
        QSslKey key;
        QMap<QByteArray, Response> routes;
        std::vector<Request> requests;
    };

    class Server : public QTcpServer
    {
    public:
        explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

    protected:
        void incomingConnection(qintptr handle) override
        {
            auto* socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(handle)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(state_->cert);
            socket->setPrivateKey(state_->key);
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            // The head can arrive in several pieces, so the bytes are kept per connection until
            // the blank line that ends it. A request body is not waited for, and whatever came
            // with the head is dropped.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                answer(socket, buffer->left(end));
                buffer->clear();
            });
            // The signal comes from within the socket's own code, so deletion waits for the event
            // loop. The timers below use the socket as context and lapse with it.
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            socket->startServerEncryption();
        }

    private:
        void answer(QSslSocket* socket, const QByteArray& head)
        {
            const QList<QByteArray> lines = head.split('\n');
            Request request;
            // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1". value() yields an empty string
            // where a malformed line has too few words.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            Response response{404, "not here"};
            {
                // The request is recorded before the answer is written, so a client that has its
                // answer will find its request in requests(). The response is copied out, and the
                // lock is not held during the write.
                QMutexLocker lock(&state_->mutex);
                state_->requests.push_back(request);
                const QByteArray path = request.target.split('?').value(0);
                if (state_->routes.contains(path)) response = state_->routes[path];
            }
            const qint64 length = response.length == BODY_SIZE ? response.body.size() : response.length;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            if (length != NO_LENGTH) out += "Content-Length: " + QByteArray::number(length) + "\r\n";
            if (!response.location.isEmpty()) out += "Location: " + response.location + "\r\n";
            out += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
            out += response.body;
            socket->write(out);
            socket->flush();
            switch (response.end) {
            case End::Close:
                // Data still waiting to be written is sent before the connection closes.
                socket->disconnectFromHost();
                break;
            case End::Stall:
                break;
            case End::Corrupt:
                // The pause gives the body time to go out first. The bytes then go to the
                // descriptor directly, beneath the encryption, so the client's TLS layer receives
                // them raw.
                QTimer::singleShot(100, socket, [socket] {
                    const char garbage[] = "\x17\x03\x03\x00\x20this is not an encrypted record!!";
                    (void)!::send(static_cast<int>(socket->socketDescriptor()), garbage, sizeof garbage - 1, 0);
                });
                break;
            case End::Reset:
                QTimer::singleShot(100, socket, [socket] {
                    // Lingering switched on with a time of 0 makes closing the socket send a reset
                    // instead of the normal end of the connection.
                    const linger hard{1, 0};
                    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                                 reinterpret_cast<const char*>(&hard), sizeof hard);
                    socket->abort();
                });
                break;
            }
        }

        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
    QThread thread_;
    QObject context_;
    // Created, used and deleted only on thread_.
    Server* server_ = nullptr;
    quint16 port_ = 0;
};

} // namespace veilmark::test
