'''A python-dbusmock template standing in for the desktop portal's Inhibit:
each Inhibit makes a request object whose Close lets go of the inhibition, and
every inhibition of a caller goes when the caller leaves the bus, as the
portal's own do. ListInhibitions tells the test what is held.'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mock.inhibitions = {}
    mock.next_token = 0


def _drop(mock, path):
    if path in mock.inhibitions:
        del mock.inhibitions[path]
        mock.RemoveObject(path)


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o', sender_keyword='sender')
def Inhibit(self, window, flags, options, sender):
    self.next_token += 1
    path = f'/org/freedesktop/portal/desktop/request/{sender[1:].replace(".", "_")}/t{self.next_token}'
    self.inhibitions[path] = (str(window), int(flags), str(options.get('reason', '')))
    self.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', f'objects["{MAIN_OBJ}"].DropInhibition("{path}")')])

    def owner_changed(owner):
        if owner == '':
            _drop(self, path)

    self.connection.watch_name_owner(sender, owner_changed)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def DropInhibition(self, path):
    _drop(self, str(path))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sus)')
def ListInhibitions(self):
    return [dbus.Struct(value, signature='sus') for value in self.inhibitions.values()]
