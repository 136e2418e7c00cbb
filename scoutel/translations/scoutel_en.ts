<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Scoutel</name>
    <message>
        <source>bluetooth_tool_title</source>
        <translation>Bluetooth Printers</translation>
    </message>
    <message>
        <source>grant_permission</source>
        <translation>Grant Permission</translation>
    </message>
    <message>
        <source>scanning</source>
        <translation>Scanning…</translation>
    </message>
    <message>
        <source>scanning_for_devices</source>
        <translation>Scanning for devices…</translation>
    </message>
    <message>
        <source>start_scan_to_discover</source>
        <translation>Start a scan to discover printers</translation>
    </message>
    <message>
        <source>bluetooth_status_off</source>
        <translation>Bluetooth is off</translation>
    </message>
    <message>
        <source>make_device_discoverable</source>
        <translation>Turn the printer on and make it discoverable.</translation>
    </message>
    <message>
        <source>system_preferences_hint</source>
        <translation>Turn Bluetooth on in the system settings.</translation>
    </message>
    <message>
        <source>device_unknown</source>
        <translation>Unknown device</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>signal_strong</source>
        <translation>Strong</translation>
    </message>
    <message>
        <source>signal_medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>signal_weak</source>
        <translation>Weak</translation>
    </message>
    <message>
        <source>signal_none</source>
        <translation>No signal</translation>
    </message>
    <message>
        <source>(%lld dBm)</source>
        <translation>(%1 dBm)</translation>
    </message>
    <message>
        <source>scan_devices</source>
        <translation>Scan for Devices</translation>
    </message>
    <message>
        <source>stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>bluetooth_status_on</source>
        <translation>Bluetooth is on</translation>
    </message>
    <message>
        <source>bluetooth_permission_request</source>
        <translation>Requesting Bluetooth permission…</translation>
    </message>
    <message>
        <source>bluetooth_permission_restricted</source>
        <translation>Bluetooth is blocked on this computer</translation>
    </message>
    <message>
        <source>bluetooth_permission_denied</source>
        <translation>Bluetooth access was denied</translation>
    </message>
    <message>
        <source>bluetooth_permission_required</source>
        <translation>Bluetooth permission is required</translation>
    </message>
    <message>
        <source>scan_start_failed</source>
        <translation>The scan could not start</translation>
    </message>
    <message>
        <source>scan_complete</source>
        <translation>Scan complete</translation>
    </message>
    <message>
        <source>no_devices_found</source>
        <translation>No printers found</translation>
    </message>
    <message>
        <source>connect_status_connected</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>connect_status_failed</source>
        <translation>Connection failed (%1)</translation>
    </message>
    <message>
        <source>connect_status_disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>resolving_name</source>
        <translation>Resolving name…</translation>
    </message>
</context>
</TS>
