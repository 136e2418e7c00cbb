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
        <source>(%1 dBm)</source>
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
        <translation>The scan could not start: %1</translation>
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
        <translation>Could not connect to %1</translation>
    </message>
    <message>
        <source>connect_status_disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>resolving_name</source>
        <translation>Resolving name…</translation>
    </message>
    <message>
        <source>bluetooth_service_missing</source>
        <translation>The Bluetooth service is not running</translation>
    </message>
    <message>
        <source>bluetooth_service_hint</source>
        <translation>Start the system's Bluetooth service (bluetoothd), then try again.</translation>
    </message>
    <message>
        <source>bluetooth_no_adapter</source>
        <translation>No Bluetooth adapter found</translation>
    </message>
    <message>
        <source>bluetooth_no_adapter_hint</source>
        <translation>Plug in a Bluetooth adapter or switch on the computer's Bluetooth.</translation>
    </message>
    <message>
        <source>turn_on</source>
        <translation>Turn On Bluetooth</translation>
    </message>
    <message>
        <source>turn_on_failed</source>
        <translation>Bluetooth could not be turned on: %1</translation>
    </message>
    <message>
        <source>scan_refused_connecting</source>
        <translation>Wait for the connection to finish before scanning</translation>
    </message>
    <message>
        <source>pairing_with</source>
        <translation>Pairing with %1…</translation>
    </message>
    <message>
        <source>connecting_to</source>
        <translation>Connecting to %1…</translation>
    </message>
    <message>
        <source>pair_status_failed</source>
        <translation>Could not pair with %1</translation>
    </message>
    <message>
        <source>connect_canceled</source>
        <translation>Connection to %1 cancelled</translation>
    </message>
    <message>
        <source>disconnect_failed</source>
        <translation>Could not disconnect %1</translation>
    </message>
    <message>
        <source>forget_failed</source>
        <translation>Could not forget %1</translation>
    </message>
    <message>
        <source>device_forgotten</source>
        <translation>%1 forgotten</translation>
    </message>
    <message>
        <source>error_page_timeout</source>
        <translation>The printer did not answer. Is it switched on and within reach?</translation>
    </message>
    <message>
        <source>error_host_down</source>
        <translation>The printer is switched off or out of range.</translation>
    </message>
    <message>
        <source>error_refused</source>
        <translation>The printer refused the connection.</translation>
    </message>
    <message>
        <source>error_not_supported</source>
        <translation>The printer offers no service this computer can use.</translation>
    </message>
    <message>
        <source>error_aborted</source>
        <translation>The connection was broken off.</translation>
    </message>
    <message>
        <source>error_auth_canceled</source>
        <translation>Pairing was cancelled.</translation>
    </message>
    <message>
        <source>error_auth_failed</source>
        <translation>Pairing failed: the PIN or passkey was not accepted.</translation>
    </message>
    <message>
        <source>error_auth_timeout</source>
        <translation>Pairing took too long and was given up.</translation>
    </message>
    <message>
        <source>error_connection_attempt_failed</source>
        <translation>The connection could not be made. Bring the printer closer and try again.</translation>
    </message>
    <message>
        <source>error_in_progress</source>
        <translation>The printer is already busy connecting.</translation>
    </message>
    <message>
        <source>error_not_ready</source>
        <translation>Bluetooth is not ready. Turn it on and try again.</translation>
    </message>
    <message>
        <source>error_does_not_exist</source>
        <translation>The system no longer knows this printer. Scan again.</translation>
    </message>
    <message>
        <source>error_not_permitted</source>
        <translation>This computer does not allow the tool to do that.</translation>
    </message>
    <message>
        <source>error_not_connected</source>
        <translation>The printer was not connected.</translation>
    </message>
    <message>
        <source>error_no_reply</source>
        <translation>Bluetooth did not answer in time.</translation>
    </message>
    <message>
        <source>error_service_missing</source>
        <translation>The Bluetooth service is not running.</translation>
    </message>
    <message>
        <source>error_failed</source>
        <translation>Bluetooth reported a failure: %1</translation>
    </message>
    <message>
        <source>error_unknown</source>
        <translation>Something went wrong: %1</translation>
    </message>
    <message>
        <source>show_all_printers</source>
        <translation>Show all printers</translation>
    </message>
    <message>
        <source>pairing_title</source>
        <translation>Pair with %1</translation>
    </message>
    <message>
        <source>pairing_enter_pin</source>
        <translation>Enter the PIN of the printer (often 0000 or 1234, or printed on it).</translation>
    </message>
    <message>
        <source>pairing_enter_passkey</source>
        <translation>Enter the six-digit passkey the printer shows.</translation>
    </message>
    <message>
        <source>pairing_confirm_passkey</source>
        <translation>Does the printer show this passkey?</translation>
    </message>
    <message>
        <source>pairing_type_on_printer</source>
        <translation>Type this code on the printer.</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>no</source>
        <translation>No</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>pair</source>
        <translation>Pair</translation>
    </message>
    <message>
        <source>paired</source>
        <translation>Paired</translation>
    </message>
    <message>
        <source>pairing</source>
        <translation>Pairing…</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>try_again</source>
        <translation>Try Again</translation>
    </message>
    <message>
        <source>forget</source>
        <translation>Forget</translation>
    </message>
    <message>
        <source>signal_no_reading</source>
        <translation>No signal reading</translation>
    </message>
    <message>
        <source>last_heard</source>
        <translation>Last heard at %1</translation>
    </message>
    <message>
        <source>clear_list</source>
        <translation>Clear List</translation>
    </message>
    <message>
        <source>printer_list</source>
        <translation>Printers</translation>
    </message>
    <message>
        <source>bluetooth_blocked_hint</source>
        <translation>Turn off airplane mode or unblock Bluetooth in the system settings.</translation>
    </message>
    <message>
        <source>bluetooth_denied_hint</source>
        <translation>The system&apos;s policy does not let this program use Bluetooth. Ask the administrator to allow it, then try again.</translation>
    </message>
    <message>
        <source>open_settings</source>
        <translation>Open Bluetooth Settings</translation>
    </message>
    <message>
        <source>bluetooth_switch</source>
        <translation>Bluetooth</translation>
    </message>
    <message>
        <source>turn_off_failed</source>
        <translation>Bluetooth could not be turned off: %1</translation>
    </message>
    <message>
        <source>error_blocked</source>
        <translation>Bluetooth is blocked (airplane mode or a radio switch).</translation>
    </message>
    <message>
        <source>connection_lost</source>
        <translation>The connection to %1 was lost</translation>
    </message>
    <message>
        <source>forget_confirm</source>
        <translation>Forget %1? It will have to be paired again.</translation>
    </message>
    <message>
        <source>keep</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>pairing_refused</source>
        <translation>You declined pairing with %1</translation>
    </message>
    <message>
        <source>error_wrong_code</source>
        <translation>The printer did not accept that PIN or passkey. Check it and try again.</translation>
    </message>
    <message>
        <source>error_pairing_lost</source>
        <translation>The printer no longer knows this computer. Forget it, then scan and connect to pair again.</translation>
    </message>
</context>
</TS>
