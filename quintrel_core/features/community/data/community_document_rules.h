#pragma once

#include "quintrel_core/platform/cloud/local/local_cloud_document_hooks.h"

#include <QtCore/QSet>

#include <vector>

namespace quintrel {

// Who may read and write the community's collections, and the granted reads of a friend's
// sessions, on the embedded backend. They only add to the owner-only path table.
std::vector<LocalDocumentRule> communityDocumentRules();
// A friend's telemetry objects, on the same terms as the friend's session documents.
std::vector<LocalObjectReadRule> communityObjectReadRules();

// The accepted friends of uid as the backend keeps them in friendLists/{uid}: one document,
// so that a board or feed query over many members reads one document, as on the hosted backend.
QSet<QString> communityFriendList(const LocalDocumentView &documents, const QString &uid);
// Whether a and b are friends whose friendship was accepted.
bool communityFriendsAccepted(const LocalDocumentView &documents, const QString &a, const QString &b);
// Whether the owner's grant toward the viewer is active and the two are accepted friends.
bool communitySharesWith(const LocalDocumentView &documents, const QString &ownerUid, const QString &viewerUid);

} // namespace quintrel
