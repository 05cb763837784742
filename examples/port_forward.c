/* Offers one channel of a device as a local TCP port, until interrupted.
 *
 *   port_forward <entrance URL> <client id> <device id> <channel>
 *
 * The library logs to standard output, so this program speaks on standard error. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zolcloud.h>

enum { kPatienceMs = 30000, kPauseMs = 50 };

static atomic_bool interrupted;
static atomic_bool device_lost;

static void OnSignal(int number) {
  (void)number;
  interrupted = 1;
}

static void OnSessionEnded(const char* device_id, int code, void* user) {
  (void)user;
  fprintf(stderr, "the session with %s has ended (code %d)\n", device_id, code);
  device_lost = 1;
}

static void Pause(void) {
  const struct timespec pause = {0, kPauseMs * 1000000L};
  nanosleep(&pause, NULL);
}

static int Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  return EXIT_FAILURE;
}

static int Serve(const char* device_id, unsigned int channel) {
  if (ZOLCLOUD_Start() != ZOLCLOUD_OK) return Fail("cannot start");
  for (int waited = 0; ZOLCLOUD_GetUstState() != ZOLCLOUD_UST_CONNECTED; waited += kPauseMs) {
    if (interrupted || waited > kPatienceMs) return Fail("cannot reach the cloud");
    Pause();
  }

  unsigned short port = 0;
  unsigned int type = ZOLCLOUD_DEVICE_UNKNOWN, tls = 0;
  if (ZOLCLOUD_AddPort(device_id, channel, &port, &type, &tls, kPatienceMs) != ZOLCLOUD_OK) {
    return Fail("cannot reach the device");
  }
  fprintf(stderr, "channel %u of %s is at 127.0.0.1:%u\n", channel, device_id, port);

  while (!interrupted && !device_lost) Pause();
  return device_lost ? EXIT_FAILURE : EXIT_SUCCESS;
}

int main(int argc, char** argv) {
  if (argc != 5)
    return Fail("usage: port_forward <entrance URL> <client id> <device id> <channel>");
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  ZOLCLOUD_Init();
  ZOLCLOUD_SetConfig("NET", "ServerUrl", argv[1]);
  ZOLCLOUD_SetConfig("SYS", "ClientId", argv[2]);
  ZOLCLOUD_SetCloudIdInvalidCb(OnSessionEnded, NULL);
  const int result = Serve(argv[3], (unsigned int)atoi(argv[4]));
  ZOLCLOUD_UnInit();
  return result;
}
