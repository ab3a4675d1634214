#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// The status page's password, held only as a salted hash: the password
// itself lives in its file alone.
class PagePassword {
public:
    explicit PagePassword(QByteArrayView password);

    // Whether an Authorization header's HTTP Basic credentials carry the
    // password (any user name goes). Takes the same time whatever the
    // offer, however close it comes.
    bool acceptsAuthorization(const QByteArray &header) const;

private:
    QByteArray hashOf(QByteArrayView password) const;

    QByteArray m_salt;
    QByteArray m_hash;
};

// The password in a file that only its owner may read: a regular file of
// ours (no link) whose first line is the password. Refused, with the reason
// in *error, when anyone else could read it. Where no file stands at the
// path, one is made (mode 0600) with a new random password, which is then
// given in *made, to be shown to the user this once.
std::optional<PagePassword> readOrMakePasswordFile(const QString &path, QString *made, QString *error);

// Where the password file is unless told otherwise: status-password in
// Zemrak's config folder.
QString defaultPasswordFile();
