#pragma once
// Helpers of the tools' Qt tests: acting on modal dialogs from inside their
// event loops, and a small HTTP server on 127.0.0.1.
#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QList>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "TransrateForm.h"

namespace sv::test {

// Calls action with the first visible modal widget of type T (and, when
// given, accepted by match) once it shows up. Gives up after timeoutMs and
// records that in *missed.
template <class T>
void OnModal(std::function<void(T*)> action, std::function<bool(T*)> match = {}, bool* missed = nullptr,
             int timeoutMs = 20000) {
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, action, match, missed] {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (w != nullptr && w->isVisible() && (!match || match(w))) {
      timer->stop();
      timer->deleteLater();
      action(w);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      if (missed != nullptr) *missed = true;
    }
  });
  timer->start();
}

// Answers the bitrate dialog and the save dialog of Tools > Transrate.
inline void AnswerTransrateDialogs(int bitrate, const QString& output, bool* missed) {
  OnModal<TTransrateFrm>(
      [=](TTransrateFrm* d) {
        d->SpinEdit641()->setValue(bitrate);
        OnModal<QFileDialog>(
            [=](QFileDialog* f) {
              f->selectFile(output);
              static_cast<QDialog*>(f)->accept();
            },
            {}, missed);
        d->BitBtn1()->click();
      },
      {}, missed);
}

// Answers every request with one fixed response and remembers the requests.
class TinyHttpServer : public QObject {
 public:
  TinyHttpServer() {
    server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
          *buffer += s->readAll();
          if (!buffer->contains("\r\n\r\n")) return;
          requests.append(*buffer);
          buffer->clear();
          QByteArray answer = "HTTP/1.1 " + status +
                              "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
          s->write(answer);
          s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  quint16 Port() const { return server_.serverPort(); }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(Port()); }

  QByteArray status = "200 OK";
  QByteArray body;
  QList<QByteArray> requests;

 private:
  QTcpServer server_;
};

}  // namespace sv::test
