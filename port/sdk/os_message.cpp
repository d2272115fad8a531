/*
 * Passes the SDK's message queue and event calls to the host's n64 functions with their arguments
 * unchanged. Blocking, wake-ups and results are decided there, and no queue state is kept here.
 */
#include "port/sdk/os.h"

#include "port/host/n64.h"

void osCreateMesgQueue(MessageQueue *queue, OSMesg *messages, int32_t count)
{
    n64_create_queue(queue, messages, count);
}

int32_t osSendMesg(MessageQueue *queue, OSMesg message, int32_t flag)
{
    return n64_send(queue, message, flag);
}

int32_t osJamMesg(MessageQueue *queue, OSMesg message, int32_t flag)
{
    return n64_jam(queue, message, flag);
}

int32_t osRecvMesg(MessageQueue *queue, OSMesg *out, int32_t flag)
{
    return n64_recv(queue, out, flag);
}

void osSetEventMesg(uint32_t event, MessageQueue *queue, OSMesg message)
{
    n64_set_event(event, queue, message);
}
