// The service's own XMPP vocabulary: the namespaces under which the
// client, the robots and the service exchange capabilities, robot control,
// camera, motion, sensors, remote audio, statistics, call records, relay
// discovery and meta-contacts, with the plain strings that go with them and
// the QName constants of the robot and service protocols. The namespace
// domains come from net/xmpp/hostnames.h. Namespace strings are built on
// first use; QNames are built during static initialisation and registered,
// except QN_METACONTACTS_TAG, which compares equal all the same.
#ifndef NET_XMPP_MOXCONSTANTS_H_
#define NET_XMPP_MOXCONSTANTS_H_

#include <string>

#include "net/xmllite/qname.h"
#include "net/xmllite/xmlconstants.h"

namespace jabber {

// Built on first use.
extern const LazyString STR_SERVICE_DOMAIN;  // the service's default XMPP domain
extern const LazyString NS_MOX_ROOT;  // /xmpp/mox on the robot namespace domain
extern const LazyString NS_MOX_PRESENCE;
extern const LazyString NS_MOX_MIRLA;  // a resource offering it is a robot
extern const LazyString NS_MOX_DESKTOP;  // a feature of this client
extern const LazyString NS_MOX_CAMERA;
extern const LazyString NS_MOX_MOTION;
extern const LazyString NS_MOX_SENSORS;  // under the mirla branch
extern const LazyString NS_MOX_CAPS;
extern const LazyString NS_CAPS_MUXEDRTCP;
extern const LazyString NS_CAPS_RTPMTUPROBE;
extern const LazyString NS_CAPS_AUDIO_MUTE;
extern const LazyString NS_SERVICE_ROOT;  // /xmpp on the service namespace domain
extern const LazyString NS_AUDIOCTRL;
extern const LazyString NS_STATISTICS;
extern const LazyString NS_CDR;
extern const LazyString NS_SERVICE_CAPS;
extern const LazyString NS_CAPS_SRTP;  // under the service root
extern const LazyString NS_JINGLEINFO;
extern const LazyString NS_METACONTACTS_V0;  // compared as a whole
extern const LazyString NS_PING;
extern const LazyString NS_STORAGE_METACONTACTS;

// Static strings.
extern const std::string STR_STATS_HOST_PREFIX;
extern const std::string STR_STATS_PATH;
extern const std::string STR_STATS_CALLID;
extern const std::string STR_DEVICE_ACCOUNT_PREFIX;
extern const std::string STR_STATUS_IN_A_CALL;
extern const std::string STR_MSG_NORMAL;
extern const std::string STR_MSG_CHAT;
extern const std::string STR_MSG_ERROR;
extern const std::string STR_MSG_GROUPCHAT;
extern const std::string STR_MSG_HEADLINE;
extern const std::string STR_OS_WINDOWS_XP;
extern const std::string STR_OS_WINDOWS_VISTA;
extern const std::string STR_OS_WINDOWS_7;
extern const std::string STR_CAMERA_RTP;
extern const std::string STR_CAMERA_UP;
extern const std::string STR_CAMERA_DOWN;
extern const std::string STR_MOTION_RTP;

// Robot protocol: camera, motion, sensors, remote audio. Attributes have
// no namespace.
extern const QName QN_CAMERA_QUERY;
extern const QName QN_CAMERA_COMMAND;
extern const QName QN_CAMERA_STATUS;
extern const QName QN_CAMERA_PTZ;
extern const QName QN_CAMERA_LIGHTS;
extern const QName QN_CAMERA_SNAPSHOT;
extern const QName QN_CAMERA_SNAPSHOTXFER;
extern const QName QN_CAMERA_SELECTCAMERA;
extern const QName QN_CAMERA_CAMERA;
extern const QName QN_CAMERA_RTP;
extern const QName QN_CAMERA_PAN;
extern const QName QN_CAMERA_TILT;
extern const QName QN_CAMERA_ZOOM;
extern const QName QN_CAMERA_AUTO;
extern const QName QN_CAMERA_LEVEL;
extern const QName QN_CAMERA_SNAPSHOTID;
extern const QName QN_CAMERA_CAMERAID;
extern const QName QN_CAMERA_TYPE;
extern const QName QN_MOTION_CONTROL;
extern const QName QN_MOTION_QUERY;
extern const QName QN_MOTION_DRIVE;
extern const QName QN_MOTION_MOVE;
extern const QName QN_MOTION_TURN;
extern const QName QN_MOTION_STOP;
extern const QName QN_MOTION_HALT;
extern const QName QN_MOTION_SPEED;
extern const QName QN_MOTION_ANGLE;
extern const QName QN_MOTION_TURBO_ACTIVE;
extern const QName QN_MOTION_TURBO_ENABLE;
extern const QName QN_MOTION_STATE;
extern const QName QN_MOTION_RTP;
extern const QName QN_MOTION_IR;
extern const QName QN_MOTION_AUTODOCK;
extern const QName QN_MOTION_DOCKABLE;
extern const QName QN_MOTION_DOCKED;
extern const QName QN_MOTION_TURNINPLACE;
extern const QName QN_MOTION_ACQUIRE;
extern const QName QN_MOTION_ACQUIRED;
extern const QName QN_MOTION_VALUE;
extern const QName QN_MOTION_AUTOCAM;
extern const QName QN_MOTION_TYPE;
extern const QName QN_MOTION_TIMESTAMP;
extern const QName QN_SENSORS_QUERY;
extern const QName QN_SENSORS_SENSOR;
extern const QName QN_SENSORS_BUMPERS;
extern const QName QN_SENSORS_PROXIMITY;
extern const QName QN_SENSORS_POWER;
extern const QName QN_SENSORS_WIFI;
extern const QName QN_SENSORS_SUBSCRIBE;
extern const QName QN_SENSORS_LBUMPER;
extern const QName QN_SENSORS_RBUMPER;
extern const QName QN_SENSORS_PLEFT;
extern const QName QN_SENSORS_PRIGHT;
extern const QName QN_SENSORS_PUP;
extern const QName QN_SENSORS_PBACK;
extern const QName QN_SENSORS_LEVEL;
extern const QName QN_SENSORS_PERCENT;
extern const QName QN_SENSORS_INVOLTS;
extern const QName QN_SENSORS_VOLTS;
extern const QName QN_SENSORS_CHARGING;
extern const QName QN_SENSORS_EXTPOWER;
extern const QName QN_SENSORS_DOCKED;
extern const QName QN_SENSORS_DETECTED;
extern const QName QN_SENSORS_TYPE;
extern const QName QN_SENSORS_EDGE;
extern const QName QN_AUDIOCTRL_QUERY;
extern const QName QN_AUDIOCTRL_CONTROL;
extern const QName QN_AUDIOCTRL_SPEAKER;
extern const QName QN_AUDIOCTRL_MICMODE;
extern const QName QN_AUDIOCTRL_SUBSCRIBE;
extern const QName QN_AUDIOCTRL_VALUE;
extern const QName QN_AUDIOCTRL_REASON;

// Service protocols: call records, call statistics, relay discovery,
// private storage, presence extension, version answer, command items.
extern const QName QN_CDR_QUERY;
extern const QName QN_CDR_INITIATE;
extern const QName QN_CDR_ACCEPT;
extern const QName QN_CDR_UPDATE;
extern const QName QN_CDR_TERMINATE;
extern const QName QN_CDR_CALLID;
extern const QName QN_CDR_CALLER;
extern const QName QN_CDR_CALLEE;
extern const QName QN_CDR_REASON;
extern const QName QN_STATS_STATISTICS;
extern const QName QN_STATS_CALL_STATISTICS;
extern const QName QN_STATS_CALLID;
extern const QName QN_STATS_FROM;
extern const QName QN_STATS_CALLER;
extern const QName QN_STATS_CALLEE;
extern const QName QN_STATS_VIDEO_LIST;
extern const QName QN_STATS_VIDEO_ITEM;
extern const QName QN_STATS_VIDEO_LABEL;
extern const QName QN_STATS_VIDEO_VALUE;
extern const QName QN_STATS_AUDIO_LIST;
extern const QName QN_STATS_AUDIO_ITEM;
extern const QName QN_STATS_AUDIO_LABEL;
extern const QName QN_STATS_AUDIO_VALUE;
extern const QName QN_JINGLEINFO_QUERY;
extern const QName QN_JINGLEINFO_STUN;
extern const QName QN_JINGLEINFO_RELAY;
extern const QName QN_JINGLEINFO_SERVER;
extern const QName QN_JINGLEINFO_HOST;
extern const QName QN_JINGLEINFO_TCP;
extern const QName QN_JINGLEINFO_UDP;
extern const QName QN_JINGLEINFO_TCPSSL;
extern const QName QN_JINGLEINFO_USERNAME;
extern const QName QN_JINGLEINFO_PASSWORD;
extern const QName QN_JINGLEINFO_REALM;
extern const QName QN_PRIVATE_QUERY;
extern const QName QN_METACONTACTS_STORAGE;
extern const QName QN_METACONTACTS_META;
extern const QName QN_MOX_PRESENCE_SUBJECT;
extern const QName QN_MOX_PRESENCE_BODY;
extern const QName QN_VERSION_NAME;
extern const QName QN_VERSION_VERSION;
extern const QName QN_VERSION_OS;
extern const QName QN_COMMAND_ITEM;
extern const QName QN_COMMAND_JID;
extern const QName QN_COMMAND_NAME;
// Built without registering it in the name table.
extern const QName QN_METACONTACTS_TAG;

}  // namespace jabber

#endif  // NET_XMPP_MOXCONSTANTS_H_
