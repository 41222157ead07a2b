/*
 * Turns a contact into rich text for a tooltip or for this widget, which shows one contact at a
 * time. showDetails() picks the contact and ties its change signals to updated(), which rebuilds
 * the title, icon, picture, text and link list from the contact's current state. The links lead to
 * related contacts and carry their JIDs; a click is turned back into a contact and handed to
 * showDetails(), so the same widget moves on to that contact.
 */
#include "Desktop/shell/buddydetails.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/presentationhelpers.h"
#include "Common/Application/resource.h"
#include "net/xmpp/moxconstants.h"

namespace {

// Names, messages and JIDs are placed inside markup, so a "<" or "&" in them has to show as a
// character and not be parsed.
QString esc(const QString& text) { return text.toHtmlEscaped(); }

// The status and, when there is one, the message of a resource, under the
// given labels.
QString statusLines(const Resource* resource, const char* statusLabel, const char* messageLabel) {
  // The labels are inserted unescaped because they carry their own tags; pass only fixed Latin-1
  // markup, never contact data.
  QString html = QString::fromLatin1(statusLabel) + esc(presenceName(resource->presence())) + "<br>";
  const QString message = resource->statusMessage();
  if (!message.isEmpty()) html += QString::fromLatin1(messageLabel) + esc(message) + "<br>";
  return html;
}

// Decides by contact type whether the username line is left out. The window title in updated()
// goes by a capability instead, so the two tests can disagree.
bool isRobotType(const Contact* contact) {
  return contact->type() == Contact::SharedRobot || contact->type() == Contact::OwnRobot;
}

// Percent-encoding leaves only plain ASCII in the href, so Latin-1 loses nothing and no quote can
// end the attribute: "a@b/c" becomes "a%40b%2Fc". on_metaDetails_linkActivated() reverses exactly
// this encoding, so change both together.
QString linkLine(const Contact* other) {
  return "&nbsp;&nbsp;<a href=\"" +
         QString::fromLatin1(QUrl::toPercentEncoding(other->jid().full())) + "\">" +
         esc(other->displayName()) + "</a><br>";
}

}  // namespace

BuddyDetails::BuddyDetails(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BuddyDetailsClass"));
  resize(385, 273);
  setMinimumWidth(320);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* mainFrame = new QFrame(this);
  mainFrame->setObjectName(QStringLiteral("mainFrame"));
  mainFrame->setFrameShape(QFrame::StyledPanel);
  mainFrame->setStyleSheet(QStringLiteral("#mainFrame { background-color: white; padding: 6px; }"));
  outer->addWidget(mainFrame);
  auto* column = new QVBoxLayout(mainFrame);
  auto* row = new QHBoxLayout;
  column->addLayout(row);
  statusIcon_ = new QLabel(mainFrame);
  statusIcon_->setObjectName(QStringLiteral("statusIcon"));
  statusIcon_->setStyleSheet(QStringLiteral("margin-top: 4px;"));
  row->addWidget(statusIcon_, 0, Qt::AlignTop);
  details_ = new QLabel(mainFrame);
  details_->setObjectName(QStringLiteral("Details"));
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  details_->setTextFormat(Qt::RichText);
  details_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  row->addWidget(details_, 1);
  auto* avatarColumn = new QVBoxLayout;
  avatarColumn->setContentsMargins(8, 0, 0, 8);
  avatar_ = new QLabel(mainFrame);
  avatar_->setObjectName(QStringLiteral("avatar"));
  avatarColumn->addWidget(avatar_);
  avatarColumn->addStretch();
  row->addLayout(avatarColumn);
  separator1_ = new QFrame(mainFrame);
  separator1_->setObjectName(QStringLiteral("separator1"));
  separator1_->setFrameShape(QFrame::HLine);
  separator1_->setFrameShadow(QFrame::Sunken);
  column->addWidget(separator1_);
  metaDetails_ = new QLabel(mainFrame);
  metaDetails_->setObjectName(QStringLiteral("metaDetails"));
  metaDetails_->setTextFormat(Qt::RichText);
  metaDetails_->setAlignment(Qt::AlignLeft);
  metaDetails_->setStyleSheet(QStringLiteral("margin-left: 19px;"));
  column->addWidget(metaDetails_);
  column->addStretch();
  separator1_->hide();
  metaDetails_->hide();
  // Connects on_metaDetails_linkActivated() through the object name "metaDetails", so it must run
  // after that label is created and named. Renaming the label or the slot breaks the link clicks
  // without a compile error.
  QMetaObject::connectSlotsByName(this);
}

QString BuddyDetails::usernameText(const Jid& jid) {
  MoxSession* session = MoxSession::instance();
  if (!session || !jid.isValid()) return QString();
  const Jid account(session->accountDetails()->userName());
  if (jid.domain() == account.domain()) return jid.node();
  return jid.full();
}

QString BuddyDetails::pictureUrl(Contact* contact) {
  const QString cached = contact->avatar()->cacheFileName();
  return cached.isEmpty() ? Contact::iconUrl(contact, false) : cached;
}

QString BuddyDetails::detailsHtml(const Contact* contact) {
  if (!contact) return QString();
  QString html = "<div style='white-space:pre;' align='left' valign='top'>"
                 "<b style='font-size:13pt;'>" +
                 esc(contact->displayName()) + "</b><br>";
  if (!isRobotType(contact)) {
    html += "<b>Username:</b> " + esc(usernameText(contact->jid())) + "<br>";
  }
  // With subscription 0 and no active resource this is the only state line, since the Offline line
  // below needs subscription 1.
  if (contact->subscription() == 0) html += "<b>Invitation pending...</b><br>";
  if (Resource* active = contact->activeResource()) {
    html += statusLines(active, "<b>Status: </b>", "<b>Message: </b>");
  } else if (contact->subscription() == 1) {
    html += "<b>Status:</b> Offline<br>";
  }
  return html + "</div>";
}

// Unlike detailsHtml(), takes the status from the first listed resource, not the active one, and
// says Offline whenever there are no resources, whatever the subscription. A null contact gives an
// empty string.
QString BuddyDetails::tooltipHtml(const Contact* contact) {
  if (!contact) return QString();
  QString html = "<table width='100%'><tr>"
                 "<td style='padding:4px;padding-top:8px;' align='left' valign='top'><img src=\"" +
                 esc(presenceIconPath(contact)) +
                 "\"/></td>"
                 "<td style='padding:4px;white-space:pre;' align='left' valign='top'>"
                 "<b style='font-size:13pt;'>" +
                 esc(contact->displayName()) + "</b><br>";
  if (!isRobotType(contact)) {
    html += "<b>Username:</b> " + esc(usernameText(contact->jid())) + "<br>";
  }
  const QList<Resource*> resources = contact->resources();
  if (!resources.isEmpty()) {
    html += statusLines(resources.first(), "<b>Status:</b> ", "<b>Message:</b> ");
  } else {
    html += "<b>Status:</b> Offline";
  }
  html += "</td><td style='padding:4px;' align='right' valign='top'><img src='" +
          esc(pictureUrl(const_cast<Contact*>(contact))) + "'/></td></tr></table>";
  return html;
}

void BuddyDetails::showDetails(Contact* contact) {
  // Drops every connection from the previous contact, so its later changes no longer redraw the
  // widget and showing the same contact again does not connect it twice.
  if (contact_) disconnect(contact_, nullptr, this, nullptr);
  contact_ = contact;
  if (!contact) {
    details_->clear();
    return;
  }
  // Reads contact_, so it has to follow the assignment above; the signals only report later
  // changes.
  updated();
  connect(contact, &Contact::updated, this, &BuddyDetails::updated);
  connect(contact, &Contact::metaContactsUpdated, this, &BuddyDetails::updated);
  connect(contact, &Contact::sharedContactsUpdated, this, &BuddyDetails::updated);
}

void BuddyDetails::updated() {
  Contact* contact = contact_;
  if (!contact) return;
  const bool robot = contact->capabilities().contains(QString::fromStdString(jabber::NS_MOX_MIRLA.str()));
  // Retitles the top-level window that holds this widget, not just the widget itself.
  window()->setWindowTitle(robot ? tr("Tovo Details") : tr("Contact Details"));
  statusIcon_->setPixmap(QPixmap(presenceIconPath(contact)));
  avatar_->setPixmap(QPixmap(pictureUrl(contact)));
  details_->setText(detailsHtml(contact));
  QString links;
  const QList<Contact*> metas = contact->metaContacts();
  // The list may hold the shown contact itself, which the loop skips: with A and B listed while A
  // is shown, only B gets a link. A single entry therefore earns no heading.
  if (metas.size() > 1) {
    links += "<b style='font-size:12px;color:black;'>Shared Tovos</b><br>";
    for (Contact* other : metas) {
      if (other != contact) links += linkLine(other);
    }
  }
  const QList<Contact*> shared = contact->sharedContacts();
  if (!shared.isEmpty()) {
    links += "<b style='font-size:12px;color:black;'>Keyholders</b><br>";
    for (Contact* other : shared) links += linkLine(other);
  }
  // The separator and the list show or hide together, so a contact without related ones leaves no
  // stray line.
  separator1_->setVisible(!links.isEmpty());
  metaDetails_->setVisible(!links.isEmpty());
  metaDetails_->setText(links);
}

void BuddyDetails::on_metaDetails_linkActivated(const QString& link) {
  if (!session_ || !session_->buddyManager()) return;
  const Jid jid(QUrl::fromPercentEncoding(link.toLatin1()));
  // A JID the buddy manager does not find leaves the current contact on display.
  if (Contact* other = session_->buddyManager()->find(jid)) showDetails(other);
}
