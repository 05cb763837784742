/* zolcloud: reach a remote device's channels as local TCP ports.
 *
 *   ZOLCLOUD_Init();
 *   ZOLCLOUD_SetConfig("NET", "ServerUrl", "https://entrance.example");
 *   ZOLCLOUD_SetConfig("SYS", "ClientId", "my-client");
 *   ZOLCLOUD_Start();
 *   ... wait until ZOLCLOUD_GetUstState() is ZOLCLOUD_UST_CONNECTED ...
 *   ZOLCLOUD_AddPort(device_id, channel, &port, &type, &tls, 10000);
 *   ... connect to 127.0.0.1:port, as often as you like ...
 *   ZOLCLOUD_UnInit();
 *
 * Every function but ZOLCLOUD_Init returns ZOLCLOUD_ERROR before ZOLCLOUD_Init and after
 * ZOLCLOUD_UnInit. Any thread may call any function, and a function returns promptly unless it
 * says that it blocks. Strings end with a zero and are copied.
 *
 * Callbacks run on the library's network thread, one at a time. Every port waits while one runs,
 * so keep them short. A callback may call any function except ZOLCLOUD_Init, ZOLCLOUD_Start,
 * ZOLCLOUD_Stop, ZOLCLOUD_UnInit and ZOLCLOUD_AddPort, which it is refused with ZOLCLOUD_ERROR:
 * AddPort would wait for the very thread that it holds up. To open a port again when a session
 * ends, do it on a thread of your own. No callback runs once ZOLCLOUD_UnInit has returned.
 *
 * Each of the four setters keeps the first non-null callback that it is given, with its user
 * pointer, for the life of the process. A later call does the rest of its work with that first one.
 * A state or query callback that calls its own setter is called again once it has returned, with
 * the present state or the new query's answer, so one that always does so is called without end.
 *
 * The library writes its log to standard output. A few messages of its lower layers bypass the log,
 * to standard output or standard error. */
#ifndef ZOLCLOUD_H_
#define ZOLCLOUD_H_

#ifdef __GNUC__
#define ZOLCLOUD_API __attribute__((visibility("default")))
#else
#define ZOLCLOUD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. The last three come from ZOLCLOUD_AddPort only. */
enum {
  ZOLCLOUD_OK = 0,
  ZOLCLOUD_ERROR = -1,
  ZOLCLOUD_DEVICE_BUSY = -2,
  ZOLCLOUD_DEVICE_LOW_POWER = -3,
  ZOLCLOUD_IN_PROGRESS = -4
};

/* ---- Life cycle ---- */

/* Creates the service and its threads; does nothing when it exists. Returns ZOLCLOUD_OK. */
ZOLCLOUD_API int ZOLCLOUD_Init(void);

/* Stores a setting; null counts as the empty string. Settings outlive ZOLCLOUD_UnInit.
 * "NET" "ServerUrl" (the entrance server) and "SYS" "ClientId" are required before
 * ZOLCLOUD_Start; the README lists the others. Returns ZOLCLOUD_OK. */
ZOLCLOUD_API int ZOLCLOUD_SetConfig(const char* section, const char* key, const char* value);

/* Binds the UDP port and, in the background, finds the servers and registers with them.
 * Returns ZOLCLOUD_ERROR when a required setting is missing or no UDP port can be bound (it may
 * then be called again), and when the service has been started before. */
ZOLCLOUD_API int ZOLCLOUD_Start(void);

/* Closes every port and leaves the signalling server; a waiting ZOLCLOUD_AddPort returns
 * ZOLCLOUD_ERROR. To start again, call ZOLCLOUD_UnInit and ZOLCLOUD_Init first. Server queries and
 * certificate updates work until then. Waits for the transport's threads and for a running
 * callback, so do not call it while holding a lock that a callback takes. Returns ZOLCLOUD_OK. */
ZOLCLOUD_API int ZOLCLOUD_Stop(void);

/* Stops the service, waits for calls on other threads to return, and ends the library's threads.
 * Blocks for at least two seconds. Returns ZOLCLOUD_OK. A process may also exit without it. */
ZOLCLOUD_API int ZOLCLOUD_UnInit(void);

/* ---- Ports ---- */

/* Device types: the protocol version that a device speaks. */
enum { ZOLCLOUD_DEVICE_RELIABLE_UDP = 0, ZOLCLOUD_DEVICE_KCP = 1, ZOLCLOUD_DEVICE_UNKNOWN = 9 };

enum { ZOLCLOUD_MAX_CHANNEL = 15, ZOLCLOUD_WAIT_FOREVER = -1 };

/* Opens a TCP port on 127.0.0.1 whose connections reach one channel of a device. Blocks until a
 * path to the device has answered, the device has refused, or wait_ms have passed. A connection
 * whose device falls silent or resets it, or whose stream from the device has a known gap, is reset
 * rather than ended.
 *
 *   cloud_id     the device id, of 4 to 49 characters
 *   channel      0 to ZOLCLOUD_MAX_CHANNEL
 *   local_port   in: the port wanted, 0 for any; out: the port, 0 on failure
 *   device_type  in: the device's type, ZOLCLOUD_DEVICE_UNKNOWN when in doubt. With that or
 *                ZOLCLOUD_DEVICE_RELIABLE_UDP all channels share one session with the device;
 *                otherwise channel 0 has one session and the rest another.
 *                out, when this call opened the session: the type that the device gave
 *   tls          out, on success: 1 when the device expects TLS on its application port, else 0
 *
 * Returns ZOLCLOUD_OK, ZOLCLOUD_DEVICE_BUSY, ZOLCLOUD_DEVICE_LOW_POWER, ZOLCLOUD_IN_PROGRESS
 * (another call with ZOLCLOUD_DEVICE_UNKNOWN for this device has not returned yet), or
 * ZOLCLOUD_ERROR: no answer in time, not connected to the signalling server, the local port is
 * taken, an argument is null or out of range, or the call comes from a callback. */
ZOLCLOUD_API int ZOLCLOUD_AddPort(const char* cloud_id, unsigned int channel,
                                  unsigned short* local_port, unsigned int* device_type,
                                  unsigned int* tls, int wait_ms);

/* Closes a port and its connections; the session with the device stays. Returns ZOLCLOUD_OK, or
 * ZOLCLOUD_ERROR when the port is not mapped. */
ZOLCLOUD_API int ZOLCLOUD_DelPort(unsigned short local_port);

/* The code for a device of type ZOLCLOUD_DEVICE_RELIABLE_UDP or ZOLCLOUD_DEVICE_UNKNOWN, and for
 * a device that fell asleep. */
enum { ZOLCLOUD_ALL_SESSIONS = 2 };

/* A session with a device has ended, or could not be opened, and its ports are being closed. The
 * code is ZOLCLOUD_ALL_SESSIONS, or else the channel whose ZOLCLOUD_AddPort opened the session
 * (1 for any channel but 0 when that call itself failed). cloud_id is valid during the call. */
typedef void (*ZOLCLOUD_CloudIdInvalidCb)(const char* cloud_id, int code, void* user);

/* Installs the callback until ZOLCLOUD_UnInit. Returns ZOLCLOUD_OK. */
ZOLCLOUD_API int ZOLCLOUD_SetCloudIdInvalidCb(ZOLCLOUD_CloudIdInvalidCb callback, void* user);

/* ---- Device states ---- */

/* The bits of a device's state. */
enum { ZOLCLOUD_DEVICE_ONLINE = 1, ZOLCLOUD_DEVICE_ASLEEP = 2 };

/* Subscribes to the states of the devices in a comma-separated list; they read as 0 until the
 * server has answered. Returns ZOLCLOUD_OK, or ZOLCLOUD_ERROR when the list is null or the
 * signalling server is not connected. */
ZOLCLOUD_API int ZOLCLOUD_SubCloudidsState(const char* cloud_ids);

/* Returns the device's state bits as last heard, 0 for a device never heard of, or
 * ZOLCLOUD_ERROR for null. */
ZOLCLOUD_API int ZOLCLOUD_GetCloudidState(const char* cloud_id);

/* ---- The signalling server ---- */

enum { ZOLCLOUD_UST_NOT_STARTED = 1, ZOLCLOUD_UST_DISCONNECTED = 2, ZOLCLOUD_UST_CONNECTED = 3 };

/* Returns one of the three states above. The library reconnects by itself. */
ZOLCLOUD_API int ZOLCLOUD_GetUstState(void);

/* The state is ZOLCLOUD_UST_CONNECTED with code 0, or ZOLCLOUD_UST_DISCONNECTED with the reason:
 * -1 no connection, -2 TLS failed, 1 to 5 the MQTT broker's refusal (4: wrong credentials). */
typedef void (*ZOLCLOUD_UstStateCb)(int state, int code);

/* Installs the callback until ZOLCLOUD_UnInit. It soon hears the present state, then each change,
 * so the last call that it gets tells the present state; ZOLCLOUD_Stop is the exception, as it
 * takes the link down without a call. Returns ZOLCLOUD_OK, or ZOLCLOUD_ERROR before
 * ZOLCLOUD_Start. */
ZOLCLOUD_API int ZOLCLOUD_SetSubUstStateCb(ZOLCLOUD_UstStateCb callback);

/* ---- The entrance server ---- */

enum {
  ZOLCLOUD_ENTRANCE_IDLE = 0, /* stays so when the URL is neither http:// nor https:// */
  ZOLCLOUD_ENTRANCE_RESOLVING = 1,
  ZOLCLOUD_ENTRANCE_PROBING = 2,
  ZOLCLOUD_ENTRANCE_READY = 3
};

typedef void (*ZOLCLOUD_SubStateCb)(int state, void* user);

/* Installs the callback until ZOLCLOUD_UnInit. It soon hears the present state, then each change.
 * Returns ZOLCLOUD_OK, or ZOLCLOUD_ERROR before ZOLCLOUD_Start. */
ZOLCLOUD_API int ZOLCLOUD_SetSubStateCb(ZOLCLOUD_SubStateCb callback, void* user);

/* The table of a query's result has ZOLCLOUD_SERVER_ROWS rows of ZOLCLOUD_SERVER_ROW_SIZE bytes.
 * A row holds the server's type at its start and its address at ZOLCLOUD_SERVER_ADDRESS_OFFSET,
 * each as a string. Unused rows are zeros. */
enum {
  ZOLCLOUD_SERVER_ROWS = 32,
  ZOLCLOUD_SERVER_ROW_SIZE = 2048,
  ZOLCLOUD_SERVER_ADDRESS_OFFSET = 1024
};

/* query_id is what ZOLCLOUD_SetQueryServerCb returned. The table is valid during the call. */
typedef void (*ZOLCLOUD_QueryServerCb)(unsigned int query_id, char* table, void* user);

/* Asks the entrance server for the servers of a region. The bits of server_mask select the types:
 *
 *    0 userapp      1 userdev    2 usernologin   3 userdeli      4 alarmdev   5 alarmapp
 *    6 p2pust       7 p2pdev     8 p2papp        9 natcheck     10 upgrade   11 appinfo
 *   12 awaken      13 oauth2    14 csmsd        15 csmsu        16 opms      17 devshadow
 *   18 cspm        19 log       20 openapi      21 pushserver   22 sso       23 tlscer
 *   24 tlsbks      25 tlsder
 *
 * The callback runs once if the reply lists a server, and otherwise not at all. Returns the
 * query's id, which is positive; 0 when the entrance server is not ZOLCLOUD_ENTRANCE_READY and no
 * query was made; or ZOLCLOUD_ERROR before ZOLCLOUD_Start. */
ZOLCLOUD_API int ZOLCLOUD_SetQueryServerCb(unsigned int server_mask, unsigned int region,
                                           ZOLCLOUD_QueryServerCb callback, void* user);

/* Starts, in the background, a download of the signed certificate-authority files. They are
 * checked against "SYS" "PubKeyPathName" before they replace the stored ones. Returns
 * ZOLCLOUD_OK. */
ZOLCLOUD_API int ZOLCLOUD_UpdateCa(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOLCLOUD_H_ */
