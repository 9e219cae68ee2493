#!/bin/bash
# Writes the hardware tree below ROOT (make-tree.sh root): the layout of
# sysfs, with its class links and device links, and the texts of its files.
set -e
R=$1
rm -rf "$R"; mkdir -p "$R/sys/class/hwmon" "$R/sys/class/power_supply" "$R/sys/class/thermal"
cd "$R/sys"
w() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" > "$1"; }
# chip DEVICEPATH(below devices) HWMON
chip() { w "devices/$1/hwmon/$2/power/runtime_status" unsupported; : > "devices/$1/hwmon/$2/uevent"; ln -s "../../devices/$1/hwmon/$2" "class/hwmon/$2";
  ln -s "../../../$(basename "$1")" "devices/$1/hwmon/$2/device"; }
# coretemp, two cores
chip platform/coretemp.0 hwmon3; d=devices/platform/coretemp.0/hwmon/hwmon3
w $d/name coretemp
w $d/temp1_label "Package id 0"; w $d/temp1_input 52000; w $d/temp1_max 100000; w $d/temp1_crit 100000; w $d/temp1_crit_alarm 0
w $d/temp2_label "Core 0"; w $d/temp2_input 49000; w $d/temp2_max 100000; w $d/temp2_crit 100000; w $d/temp2_crit_alarm 0
w $d/temp3_label "Core 1"; w $d/temp3_input 51000; w $d/temp3_max 100000; w $d/temp3_crit 100000; w $d/temp3_crit_alarm 1
w devices/platform/coretemp.0/power/runtime_status unsupported; w devices/platform/coretemp.0/uevent "DRIVER=coretemp"
w devices/platform/coretemp.0/modalias "platform:coretemp"
# k10temp on the PCI bus
chip pci0000:00/0000:00:18.3 hwmon1; d=devices/pci0000:00/0000:00:18.3/hwmon/hwmon1
w $d/name k10temp; w $d/temp1_label Tctl; w $d/temp1_input 61500; w $d/temp3_label Tccd1; w $d/temp3_input 58250
w devices/pci0000:00/0000:00:18.3/power/runtime_status suspended; w devices/pci0000:00/0000:00:18.3/vendor 0x1022
w devices/pci0000:00/0000:00:18.3/current_link_speed "Unknown"
# a board's super I/O chip
chip platform/nct6775.656 hwmon4; d=devices/platform/nct6775.656/hwmon/hwmon4
w $d/name nct6798; w $d/beep_enable 0; w $d/intrusion0_alarm 1; w $d/intrusion0_beep 0
w $d/in0_input 1032; w $d/in0_min 0; w $d/in0_max 1744; w $d/in0_alarm 0; w $d/in0_beep 0; w $d/in0_label Vcore
w $d/in1_input 1008; w $d/in1_min 0; w $d/in1_max 0; w $d/in1_alarm 1; w $d/in1_beep 0
w $d/fan1_input 1205; w $d/fan1_min 300; w $d/fan1_alarm 0; w $d/fan1_beep 0; w $d/fan1_pulses 2; w $d/fan1_div 4
w $d/fan2_input 0; w $d/fan2_min 0; w $d/fan2_alarm 0; w $d/fan2_target 900
w $d/pwm1 128; w $d/pwm1_enable 5; w $d/pwm1_mode 1; w $d/pwm1_weight_temp_step 0
w $d/temp1_input 34000; w $d/temp1_label SYSTIN; w $d/temp1_max 80000; w $d/temp1_max_hyst 75000; w $d/temp1_type 4
w $d/temp1_offset 0; w $d/temp1_alarm 0; w $d/temp1_beep 0
w $d/temp2_input -128000; w $d/temp2_label CPUTIN; w $d/temp2_fault 1
w $d/vrm 0
printf 'x' > $d/temp9_input.bak
w $d/temp8_input "not a number"
# amdgpu, with power average and cap
chip pci0000:00/0000:00:03.1/0000:0b:00.0 hwmon2; d=devices/pci0000:00/0000:00:03.1/0000:0b:00.0/hwmon/hwmon2
w $d/name amdgpu; w $d/temp1_input 47000; w $d/temp1_label edge; w $d/temp1_crit 100000; w $d/temp1_crit_hyst -273150
w $d/in0_input 806; w $d/in0_label vddgfx; w $d/power1_average 35000000; w $d/power1_cap 203000000; w $d/power1_cap_max 203000000; w $d/power1_cap_min 0
w $d/fan1_input 0; w $d/fan1_min 0; w $d/fan1_max 3300; w $d/fan1_enable 0; w $d/fan1_target 0; w $d/pwm1 0; w $d/pwm1_enable 2; w $d/pwm1_min 0; w $d/pwm1_max 255
w $d/freq1_input 500000000; w $d/freq1_label sclk
w devices/pci0000:00/0000:00:03.1/0000:0b:00.0/power_dpm_state balanced; w devices/pci0000:00/0000:00:03.1/0000:0b:00.0/mem_busy_percent 3
# an NVMe drive: the device is the controller
mkdir -p devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/hwmon0
ln -s ../../devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/hwmon0 class/hwmon/hwmon0
ln -s ../../nvme0 devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/hwmon0/device
d=devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/hwmon0
w $d/name nvme; w $d/temp1_label Composite; w $d/temp1_input 38850; w $d/temp1_max 81850; w $d/temp1_min -273150; w $d/temp1_crit 84850; w $d/temp1_alarm 0
w $d/temp2_label "Sensor 1"; w $d/temp2_input 38850; w $d/temp2_max 65261850; w $d/temp2_min -273150
w devices/pci0000:00/0000:00:01.2/0000:02:00.0/nvme/nvme0/model "Example SSD 1TB"
# a power monitor on I2C, with current, power and an energy counter
chip platform/i2c_designware.0/i2c-1/1-0040 hwmon5; d=devices/platform/i2c_designware.0/i2c-1/1-0040/hwmon/hwmon5
w $d/name ina238; w $d/in0_input 12; w $d/in1_input 12096; w $d/in1_crit 0; w $d/curr1_input 1530; w $d/curr1_max 4000; w $d/power1_input 18507000; w $d/power1_max 0; w $d/energy1_input 91234567890; w $d/update_interval 1100
w $d/temp1_input 31250
# ACPI's power meter: accuracy and averaging interval
chip LNXSYSTM:00/device:00/ACPI000D:00 hwmon6; d=devices/LNXSYSTM:00/device:00/ACPI000D:00/hwmon/hwmon6
w $d/name power_meter; w $d/power1_average 212000000; w $d/power1_average_interval 1000; w $d/power1_average_interval_min 1000; w $d/power1_average_interval_max 10000; w $d/power1_accuracy 95000; w $d/power1_is_battery 0; w $d/power1_model_number "PMM-1"
# a chip with no device: named by its name file
mkdir -p devices/virtual/hwmon/hwmon7; ln -s ../../devices/virtual/hwmon/hwmon7 class/hwmon/hwmon7
w devices/virtual/hwmon/hwmon7/name "Example-Chip"; w devices/virtual/hwmon/hwmon7/temp1_input 27800; w devices/virtual/hwmon/hwmon7/humidity1_input 45100
# an old driver: attributes on the device, none but the link below hwmonN
mkdir -p devices/platform/it87.552/hwmon/hwmon8; ln -s ../../devices/platform/it87.552/hwmon/hwmon8 class/hwmon/hwmon8
ln -s ../../../it87.552 devices/platform/it87.552/hwmon/hwmon8/device
w devices/platform/it87.552/name it8728; w devices/platform/it87.552/fan1_input 2100; w devices/platform/it87.552/fan1_min 0
w devices/platform/it87.552/temp1_input 41000; w devices/platform/it87.552/temp1_max 127000; w devices/platform/it87.552/temp1_type 4
w devices/platform/it87.552/in0_input 1116; w devices/platform/it87.552/in0_max 3060
# power supplies
psy() { mkdir -p "devices/$1/power_supply/$2"; ln -s "../../devices/$1/power_supply/$2" "class/power_supply/$2"; ln -s "../../../$(basename "$1")" "devices/$1/power_supply/$2/device"; }
psy LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/PNP0C0A:00 BAT0
d=devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/PNP0C0A:00/power_supply/BAT0
w $d/type Battery; w $d/status Discharging; w $d/present 1; w $d/technology Li-poly; w $d/cycle_count 212
w $d/voltage_min_design 11580000; w $d/voltage_now 11900000; w $d/power_now 8100000; w $d/energy_full_design 57000000
w $d/energy_full 50000000; w $d/energy_now 40500000; w $d/capacity 81; w $d/capacity_level Normal
w $d/model_name 5B10W13930; w $d/manufacturer SMP; w $d/serial_number "  965"; w $d/alarm 2810000
w $d/charge_control_start_threshold 75; w $d/charge_control_end_threshold 80; w $d/charge_behaviour "[auto] inhibit-charge force-discharge"
w $d/uevent "POWER_SUPPLY_NAME=BAT0"
w $d/power/runtime_status active
psy LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/ACPI0003:00 AC
d=devices/LNXSYSTM:00/LNXSYBUS:00/PNP0A08:00/device:1f/PNP0C09:00/ACPI0003:00/power_supply/AC
w $d/type Mains; w $d/online 0
psy platform/USBC000:00/ucsi-source-psy-USBC000:001 ucsi-source-psy-USBC000:001
d=devices/platform/USBC000:00/ucsi-source-psy-USBC000:001/power_supply/ucsi-source-psy-USBC000:001
w $d/type USB; w $d/online 1; w $d/usb_type "C [PD] PD_PPS"; w $d/scope Unknown; w $d/voltage_now 20000000; w $d/voltage_min 5000000; w $d/voltage_max 20000000; w $d/current_max 3250000; w $d/current_now 3000000
psy pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/0003:046D:C52B.0003/0003:046D:4082.0004 hidpp_battery_0
d=devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/0003:046D:C52B.0003/0003:046D:4082.0004/power_supply/hidpp_battery_0
w $d/type Battery; w $d/scope Device; w $d/status Discharging; w $d/present 1; w $d/online 1; w $d/capacity_level Normal
w $d/model_name "MX Master 3"; w $d/manufacturer Logitech; w $d/serial_number 4082-a1-b2-c3-d4; w $d/voltage_now 3866000
# a battery reporting charge, with a temperature in tenths of a degree
psy platform/example-fuel-gauge battery
d=devices/platform/example-fuel-gauge/power_supply/battery
w $d/type Battery; w $d/status Charging; w $d/present 1; w $d/health Good; w $d/charge_type Fast; w $d/technology Li-ion
w $d/charge_now 2600000; w $d/charge_full 4000000; w $d/charge_full_design 4400000; w $d/charge_counter 2500000; w $d/current_now -1300000; w $d/current_avg -1250000
w $d/voltage_now 8200000; w $d/voltage_ocv 8350000; w $d/temp 291; w $d/temp_alert_max 450; w $d/constant_charge_current_max 3000000; w $d/time_to_full_now 4320; w $d/capacity 65; w $d/cycle_count 87
# thermal zones and cooling devices
tz() { mkdir -p "devices/virtual/thermal/$1"; ln -s "../../devices/virtual/thermal/$1" "class/thermal/$1"; }
tz thermal_zone0; d=devices/virtual/thermal/thermal_zone0
w $d/type acpitz; w $d/temp 53000; w $d/policy step_wise; w $d/mode enabled; w $d/passive 0
w $d/trip_point_0_temp 119000; w $d/trip_point_0_type critical
tz thermal_zone1; d=devices/virtual/thermal/thermal_zone1
w $d/type x86_pkg_temp; w $d/temp 55000; w $d/policy step_wise; w $d/mode enabled
tz thermal_zone2; d=devices/virtual/thermal/thermal_zone2
w $d/type iwlwifi_1; w $d/temp 41000; w $d/policy step_wise; w $d/mode disabled
tz cooling_device0; d=devices/virtual/thermal/cooling_device0
w $d/type Processor; w $d/cur_state 0; w $d/max_state 3
tz cooling_device1; d=devices/virtual/thermal/cooling_device1
w $d/type intel_powerclamp; w $d/cur_state -1; w $d/max_state 50
tz cooling_device2; d=devices/virtual/thermal/cooling_device2
w $d/type "TCC Offset"; w $d/cur_state 5; w $d/max_state 63
