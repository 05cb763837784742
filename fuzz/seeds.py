"""seeds.py <folder>: writes each fuzz target's first inputs, and the keys that some of them need.

The top of a target's source says how it reads an input.
"""
import json
import pathlib
import random
import shutil
import subprocess
import sys
from struct import pack

out = pathlib.Path(sys.argv[1])
shutil.rmtree(out, ignore_errors=True)


def seeds(target, **inputs):
    (out / target).mkdir(parents=True)
    for name, data in inputs.items():
        (out / target / name).write_bytes(data.encode() if isinstance(data, str) else data)


# --- Texts

def server(kind, result, url):
    return (f'<server><server-type>{kind}</server-type><query-result>{result}</query-result>'
            f'<regionid>5</regionid><url>{url}</url><uri>/t</uri><param>a=1&amp;b=2</param></server>')


seeds('xml',
      reply='<?xml version="1.0"?><envelope><header><seq>7</seq><timestamp>3</timestamp>'
            '<result>0</result></header><content><client-regionid>4</client-regionid>'
            '<re-maxtime>45000</re-maxtime><ip-validity>60</ip-validity>'
            + server('p2papp', 1, 'http://h:1/p') + server('sec-p2papp', 1, 'https://[::1]:2/?q')
            + server('sec-userapp', 0, 'udp://h') + '</content></envelope>',
      syntax='<!-- c --><n:a k="v" l=w m="">\n<b>&lt;&gt;&quot;&apos;&x</b><c/></n:a>',
      deep='<a>' * 256 + '</a>' * 256)

CHUNKED = b'\x03HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
seeds('http',
      length=b'\x00\r\nHTTP/1.1 200 OK\r\nConnection: keep-alive\r\nSet-Cookie: a=b\r\nCSeq: 1\r\n'
             b'Session: s;timeout=30\r\nContent-Length: 5\r\n\r\nhello',
      chunked=CHUNKED + b'5;x\r\nhello\r\n0xA\r\n0123456789\r\n0\r\n\r\n',
      long_chunk=CHUNKED + b'7ff8\r\n\xff\r\n0\r\n\r\n',
      long_header=b'\x40HTTP/1.1 404 Not Found\r\nLocation: \xff\xff\r\n\r\n')

seeds('mqtt_packet',
      session=b'\x00' + b'\x20\x02\x00\x00' + b'\x90\x03\x00\x01\x00' + b'\xd0\x00'
              + b'\x30\x07\x00\x03a/b{}' + b'\x32\x07\x00\x01t\x00\x09{}',
      long=b'\x10' + b'\x30\x83\x01\x00\x01t' + bytes(128) + b'\x30\xff\xff\xff\x01')

seeds('mqtt_url',
      plain='mqtt://h:1883/p/topic?clientid=c&username=u&password=p&willflag=1&willtopic=t'
            '&willmsg=m&subtopic=s&subtopic2=z&pubtopic=p&pubmsg=m&pripasswd=',
      encrypted='mqtts://h/p?username=AAAAAAAAAAAAAAAAAAAAAA==&password=nRvXMuk0WgjDFtTcAK/g4Q=='
                '&sVer=1.0.0&srcid=dev&sslmask=3&ca_pathname=a&cert_pathname=b&key_pathname=c')


def message(command, content):
    header = {'flag': 'f', 'version': 'v', 'command': command, 'seq': '1', 'session': 's',
              'user-data': '\u00e9\U0001f600\n'}
    result = {'code': '0', 'extcode': '1', 'extmsg': 'm'}
    return json.dumps({'header': header, 'content': {'result': result, **content}})


KCP_PARAM = {'mode': 'custom', 'sndwnd': 2, 'rcvwnd': 8192, 'nodelay': 1, 'interval': 10,
             'resend': 2, 'nc': 0, 'rto': 30, 'fastresend': 1, 'mtu': 1444}
seeds('json',
      register=message('register', {'expire': '60', 'heartbeat': {'interval': 2.5e-30}}),
      numbers='{"n":[0.00000000001e-99999999,1E+308,-0.0,18446744073709551616]}',
      connect=message('p2pconnect', {
          'devid': 'd', 'session-flag': 'f', 'resp-session-id': 2**64 - 1, 'pub-udpport': 4,
          'loc-ip': ['l'], 'dest-port': [80], 'kcpParam': KCP_PARAM, 'appTrans': {'tlsDevPort': 8}}),
      fast=message('p2pconnect', {'kcpParam': {'mode': 'fast', 'sndwnd': -1}}),
      state=message('device-state', {'state-r': 'r', 'devid': None, 'usrkey': True}),
      states=message('sub-device-state', {
          'state-r': {'register': ['a']}, 'state-s': {'aonline': ['d'], 'usrkey': ['k']}}),
      config=json.dumps({'p2p': {'forceTrans': 1, 'kcpParam': {'mode': 'nomal'},
                                 'devices': [{'devId': 'd', 'kcpParam': KCP_PARAM}]}}))


def openssl(*arguments, stdin=None):
    return subprocess.run(['openssl', *arguments], input=stdin, cwd=out, check=True,
                          capture_output=True).stdout


(out / 'key_material').write_bytes(random.Random(1).randbytes(12312))
FILE = b'a certificate\r\n\r\nin two paragraphs\n'
signature = b'\r\n'
while b'\r\n' in signature:  # it could be taken for a part of the delimiter
    openssl('genrsa', '-out', 'private.pem', '2048')
    signature = openssl('dgst', '-sha256', '-sign', 'private.pem', stdin=FILE)
openssl('rsa', '-in', 'private.pem', '-pubout', '-out', 'public.pem')
seeds('download', signed=signature + b'\r\n\r\n' + FILE)


# --- Messages

def message_fields(command, response=1):
    """A message head without its flag and size."""
    return pack('<8xHHI16x', 0x100, response, command)


def app_datagram(command, body):
    return (pack('<I22xH', 0xFFABEFC1, 68 + len(body)) + pack('<II', 0xFFFFFFFF, 40 + len(body))
            + message_fields(command) + body)


seeds('app_datagram',
      nat_first=app_datagram(0x110001, pack('<II16sHH16s', 1, 1, b'192.0.2.1', 2, 3, b'192.0.2.2')),
      nat_second=app_datagram(0x110002, pack('<II16sH', 1, 0, b'192.0.2.1', 2)),
      path_test=app_datagram(0x120002, pack('<64sII16sHHI', b'flag', 1, 2, b'192.0.2.1', 3, 0, 4)))


def link_packet(command, body):
    rest = message_fields(command) + pack('<II', 1, 2) + body
    return pack('<IIB', 0, 0, len(rest)) + rest


seeds('link_stream', link=b'\x07' + link_packet(0x120101, pack('<24xI', 9))
      + link_packet(0x120103, pack('<I4x', 5) + b'hello') + link_packet(0x120102, b''))


# --- Conversations

def step(number, layout=''):
    return lambda end=0, *values: pack('<B' + layout, number << 1 | end, *values)


send, use, forge = step(0, 'H'), step(1), step(6, 'HH')
DELIVER = step(3)()


def tick(millis):
    return step(2, 'H')(0, millis)


def repeat(index):
    return step(4, 'B')(0, index)


def lose(count):
    return step(5, 'B')(0, count)


def raw(end, datagram):
    return step(7, 'B')(end, len(datagram)) + datagram


def rounds(count, millis, size=0, largest=1472):
    return step(8, 'HHBH')(0, count, millis, size, largest)


def kcp_settings(mode, mtu=1024, start=0):
    return pack('<IIHBBB', start, start, mtu - 50, 126, mode, 10)


def segments(command, more=0, frg=0, wnd=128, sn=0, size=0):
    return forge(0, more, 1) + pack('<BBHIIIH', command, frg, wnd, 20, sn, 0, size)


ROUND = (tick(10) + DELIVER) * 2
READ = use(0) + b'\xff'
seeds('kcp',
      lossy=kcp_settings(mode=6, start=2**32 - 8) + send(0, 9000) + send(1, 3000) + ROUND * 3
            + send(0, 9000) + tick(10) + lose(1) + repeat(2) + ROUND * 2 + READ + tick(900),
      unread=kcp_settings(mode=48, mtu=50) + (send(1, 3300) + ROUND) * 10 + tick(8000) * 3 + READ,
      dead=kcp_settings(mode=1) + rounds(30, 10, size=200) + rounds(40, 60000, size=1, largest=0),
      flood=kcp_settings(mode=17) + segments(81, more=1100, frg=9, size=1448) + READ + ROUND,
      forged=kcp_settings(mode=20) + send(0, 5000) + tick(10) + segments(82, sn=3) + segments(83)
             + segments(84, wnd=0) + tick(8000) * 2
             + raw(1, b'vnoc' + pack('<BBHIIII', 81, 0, 1, 0, 0, 0, 1) + b'x'))

UNRELIABLE, HEARTBEAT, ACK, DATA, RST, SYN, FIN = 16, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000


def datagrams(end, flags, more=0, sender=0, sequence=0, size=0, front=b''):
    return (forge(end, more, 1)
            + pack('<HIIIIHB', flags, 0, sender, sequence, 0, size, len(front)) + front)


def link(end, action, blocks=1):
    return use(end) + bytes([('open', 'write', 'close').index(action), 0, blocks])


OPEN = link(0, 'open') + tick(10) + DELIVER * 3
seeds('rb_udp',
      lossy=send(0, 30000) + send(1, 30000) + tick(10) + DELIVER * 22 + send(0, 30000)
            + (tick(1000) + lose(2) + repeat(3) + DELIVER * 2) * 5,
      links=OPEN + link(0, 'write', 200) + link(1, 'write', 200) + ROUND + link(0, 'close')
            + ROUND * 4 + OPEN + link(1, 'close') + link(1, 'open') + ROUND * 2,
      silence=OPEN + link(0, 'open') + send(0, 100) + (tick(15000) + lose(255)) * 20,
      steady=DELIVER * 22 + rounds(30, 1000, size=10) + rounds(4, 1000, size=10, largest=28),
      stalled=DELIVER * 22 + send(1, 100) + rounds(510, 6000, largest=28),
      floods=OPEN + datagrams(1, DATA, more=2100, sequence=1, size=1)
             + datagrams(1, SYN, more=70, sender=1) + datagrams(1, FIN) + datagrams(1, FIN),
      forged=OPEN + datagrams(0, UNRELIABLE, size=24, front=pack('<6I', 7, 0, 9, 0, 0, 1))
             + datagrams(0, HEARTBEAT | ACK) + datagrams(0, SYN | ACK) + datagrams(0, RST)
             + raw(0, bytes(28)))
