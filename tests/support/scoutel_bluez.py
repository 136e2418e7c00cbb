'''BlueZ for Scoutel's tests: python-dbusmock's bluez5 template, taught the
habits of the real daemon that a person meets and the stock template lacks.

- A device has an RSSI only while a discovery hears it: one added while the
  adapter is not discovering has none, and StopDiscovery drops every device's
  RSSI (an invalidated property, as BlueZ sends it).
- Devices that are neither paired, trusted nor connected are temporary: BlueZ
  removes them TemporaryTimeout seconds (30 by default) after the discovery
  that found them ends, unless a new discovery starts first.
  org.bluez.Mock.SetTemporaryTimeout(u) shortens that for a test.
- Connect and Disconnect change the Connected property itself, so that Get and
  GetManagedObjects agree with the signals.

Run it as `python3 -m dbusmock --system -t /path/to/scoutel_bluez.py`.
'''

import dbus
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's methods and load())

ADAPTER_IFACE = bluez5.ADAPTER_IFACE
DEVICE_IFACE = bluez5.DEVICE_IFACE
BLUEZ_MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE

# Seconds before an unheard temporary device goes; BlueZ's default.
_temporary_timeout = [30]
# Pending removals of temporary devices, by object path.
_removals = {}


def _devices_of(adapter_path):
    prefix = adapter_path + '/dev_'
    return [path for path in mockobject.objects if path.startswith(prefix)]


def _device_props(path):
    return mockobject.objects[path].props[DEVICE_IFACE]


def _is_temporary(path):
    props = _device_props(path)
    return not (bool(props.get('Paired')) or bool(props.get('Trusted'))
                or bool(props.get('Connected')))


def _drop_rssi(path):
    device = mockobject.objects[path]
    if 'RSSI' in device.props[DEVICE_IFACE]:
        del device.props[DEVICE_IFACE]['RSSI']
        device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                          [DEVICE_IFACE, dbus.Dictionary({}, signature='sv'), ['RSSI']])


def _cancel_removals(adapter_path):
    for path in _devices_of(adapter_path):
        source = _removals.pop(path, None)
        if source is not None:
            GLib.source_remove(source)


def _remove_if_temporary(path):
    _removals.pop(path, None)
    if path in mockobject.objects and _is_temporary(path):
        adapter = mockobject.objects[str(_device_props(path)['Adapter'])]
        adapter.RemoveObject(path)
        mockobject.objects['/'].EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                                           [dbus.ObjectPath(path), [DEVICE_IFACE]])
    return False


def _start_discovery(adapter):
    _cancel_removals(adapter.path)
    bluez5.StartDiscovery(adapter)


def _stop_discovery(adapter):
    bluez5.StopDiscovery(adapter)
    for path in _devices_of(adapter.path):
        _drop_rssi(path)
        if _is_temporary(path) and path not in _removals:
            _removals[path] = GLib.timeout_add(int(_temporary_timeout[0] * 1000),
                                               _remove_if_temporary, path)


def _set_connected(device, connected, error_name, error_text):
    if bool(device.props[DEVICE_IFACE]['Connected']) == connected:
        raise dbus.exceptions.DBusException(error_text, name=error_name)
    device.connected = connected
    device.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(connected, variant_level=1)
    device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        DEVICE_IFACE, {'Connected': dbus.Boolean(connected, variant_level=1)}, []])


def _connect(device):
    _set_connected(device, True, 'org.bluez.Error.AlreadyConnected', 'Already Connected')


def _disconnect(device):
    _set_connected(device, False, 'org.bluez.Error.NotConnected', 'Not Connected')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    path = bluez5.AddAdapter(self, device_name, system_name)
    mockobject.objects[path].AddMethods(ADAPTER_IFACE, [
        ('StartDiscovery', '', '', _start_discovery),
        ('StopDiscovery', '', '', _stop_discovery),
    ])
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='s')
def AddDevice(self, adapter_device_name, device_address, alias):
    path = bluez5.AddDevice(self, adapter_device_name, device_address, alias)
    device = mockobject.objects[path]
    device.AddMethods(DEVICE_IFACE, [
        ('Connect', '', '', _connect),
        ('Disconnect', '', '', _disconnect),
    ])
    adapter = mockobject.objects['/org/bluez/' + adapter_device_name]
    if not bool(adapter.props[ADAPTER_IFACE]['Discovering']):
        # Nobody heard it: a device the adapter only remembers has no reading.
        _drop_rssi(path)
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='u', out_signature='')
def SetTemporaryTimeout(self, seconds):
    _temporary_timeout[0] = int(seconds)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='on', out_signature='')
def Hear(self, path, rssi):
    '''The adapter hears the device at `rssi` dBm (BlueZ adds the property
    back when a discovery hears a device again).'''
    device = mockobject.objects[str(path)]
    device.props[DEVICE_IFACE]['RSSI'] = dbus.Int16(rssi, variant_level=1)
    device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        DEVICE_IFACE, {'RSSI': dbus.Int16(rssi, variant_level=1)}, []])
